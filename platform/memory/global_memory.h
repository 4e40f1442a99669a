// Movable global memory blocks. A block is reached through its handle; its
// address is valid only while it is locked. Locks are counted: each
// GlobalLock needs one GlobalUnlock.
//
// Failure: GlobalAlloc returns null when the block cannot be allocated;
// GlobalLock returns null for a null or freed handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/win_types.h"

struct GlobalBlock;
using HGLOBAL = GlobalBlock*;
using HANDLE = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

HGLOBAL GlobalAlloc(UINT flags, std::size_t byteCount);
LPVOID GlobalLock(HGLOBAL block);
// Returns TRUE while the block stays locked, FALSE once its lock count is 0.
BOOL GlobalUnlock(HGLOBAL block);
// Returns null on success, the handle itself when it could not be freed.
HGLOBAL GlobalFree(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);

namespace vexlo {

// The block's storage, shared: a stream made from a block can keep the bytes
// alive after the block itself is freed, without copying them. Null for a
// null handle.
[[nodiscard]] std::shared_ptr<std::byte[]> GlobalStorage(HGLOBAL block);

// Asks the system to back a large buffer that is about to be filled with
// huge pages, so that filling hundreds of megabytes costs a few hundred page
// faults rather than hundreds of thousands. Only whole huge pages inside the
// range are affected; small ranges and refusals are ignored.
void AdviseLargeBuffer(void* buffer, std::size_t byteCount);

// Where packets begin in the bytes of a block, kept beside them. A stream
// whose packets its bytes alone do not delimit (Vorbis, whose packets carry
// neither a sync word nor a length) says so when it delivers bytes into a
// locked block, and a stream made from the block later finds the
// boundaries there.
//
// NotePacketBegins: bytes [at, at + byteCount) were just written, and
// packets begin at the offsets `begins` from `at` (ascending, each below
// byteCount). When the range lies inside a locked block, the block keeps
// those boundaries in place of any it kept inside the range; otherwise
// nothing happens. Safe from any thread.
void NotePacketBegins(const void* at, std::size_t byteCount, std::span<const std::uint64_t> begins);

// The boundaries the block keeps inside its bytes [offset, offset +
// byteCount), as offsets from `offset`, ascending; empty for a null block.
[[nodiscard]] std::vector<std::uint64_t> PacketBeginsIn(HGLOBAL block, std::size_t offset,
                                                        std::size_t byteCount);

}  // namespace vexlo
