// Movable global memory blocks. A block is reached through its handle; its
// address is valid only while it is locked. Locks are counted: each
// GlobalLock needs one GlobalUnlock.
//
// Failure: GlobalAlloc returns null when the block cannot be allocated;
// GlobalLock returns null for a null or freed handle.
#pragma once

#include <cstddef>
#include <memory>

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

}  // namespace vexlo
