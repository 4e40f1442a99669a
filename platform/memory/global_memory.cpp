/*
 * Provides the Global* memory calls on reference-counted storage and records where packets begin
 * inside the blocks. The first lock of a block enters its address in a registry and the last
 * unlock removes it. While it is there, NotePacketBegins can trace a written address back to its
 * block and store the offsets, which PacketBeginsIn later returns for a chosen range, even after
 * unlocking. One mutex guards both the registry and the offset lists.
 */
#include "platform/memory/global_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;  // below this, plain heap memory

// Large blocks come straight from the system, huge-page aligned, so that the
// image they hold fills quickly and goes back to the system when freed.
std::shared_ptr<std::byte[]> AllocateStorage(std::size_t byteCount) {
    if (byteCount < kLargeBlockBytes) {
        // A request for 0 bytes still gets one, so that a null pointer can only mean that the
        // allocation failed.
        std::byte* bytes = new (std::nothrow) std::byte[byteCount == 0 ? 1 : byteCount];
        return std::shared_ptr<std::byte[]>(bytes);
    }
    // Rounded up to whole huge pages: 9 MiB becomes 10 MiB.
    const std::size_t mappedBytes =
        (byteCount + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* mapped =
        ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    ::madvise(mapped, mappedBytes, MADV_HUGEPAGE);
    // Mapped memory must go back through munmap, and with the rounded length, so the deleter
    // carries that length along.
    return std::shared_ptr<std::byte[]>(static_cast<std::byte*>(mapped),
                                        [mappedBytes](std::byte* p) { ::munmap(p, mappedBytes); });
}

}  // namespace

struct GlobalBlock {
    // Shared with whoever called GlobalStorage: the bytes outlive GlobalFree while such a holder
    // remains.
    std::shared_ptr<std::byte[]> storage;
    // The size asked for, not the rounded size of the mapping.
    std::size_t byteCount = 0;
    unsigned lockCount = 0;
    std::vector<std::uint64_t> packetBegins;  // block offsets, ascending; under the registry's lock
};

namespace {

// The locked blocks by the address of their first byte, so that bytes
// written somewhere can be told to belong to a block.
struct LockedBlocks {
    std::mutex mutex;
    // Ordered, because finding the block around an address needs the nearest start at or below it.
    std::map<std::uintptr_t, GlobalBlock*> byAddress;
};

LockedBlocks& Locked() {
    static LockedBlocks blocks;
    return blocks;
}

std::uintptr_t AddressOf(const GlobalBlock* block) {
    return reinterpret_cast<std::uintptr_t>(block->storage.get());
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t byteCount) {
    auto* block = new (std::nothrow) GlobalBlock;
    if (!block) return nullptr;
    // Left uninitialised unless asked: a large block then costs no page until
    // it is written, and the image it holds is written in full anyway.
    block->storage = AllocateStorage(byteCount);
    if (!block->storage) {
        delete block;
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(block->storage.get(), 0, byteCount);
    block->byteCount = byteCount;
    return block;
}

LPVOID GlobalLock(HGLOBAL block) {
    if (!block || !block->storage) return nullptr;
    // Only the first of nested locks registers the block. Its storage does not move, so each of
    // them returns the same address.
    if (++block->lockCount == 1) {
        LockedBlocks& locked = Locked();
        const std::lock_guard hold(locked.mutex);
        locked.byAddress[AddressOf(block)] = block;
    }
    return block->storage.get();
}

BOOL GlobalUnlock(HGLOBAL block) {
    if (!block || block->lockCount == 0) return FALSE;
    if (--block->lockCount == 0) {
        LockedBlocks& locked = Locked();
        const std::lock_guard hold(locked.mutex);
        locked.byAddress.erase(AddressOf(block));
    }
    // FALSE after the last unlock means that the block is now free of locks; it is also the answer
    // for a block that was not locked.
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    // A block freed while locked must leave the registry first, or NotePacketBegins could reach a
    // deleted block.
    if (block && block->lockCount > 0) {
        LockedBlocks& locked = Locked();
        const std::lock_guard hold(locked.mutex);
        locked.byAddress.erase(AddressOf(block));
    }
    delete block;
    return nullptr;
}

std::size_t GlobalSize(HGLOBAL block) { return block ? block->byteCount : 0; }

namespace vexlo {

std::shared_ptr<std::byte[]> GlobalStorage(HGLOBAL block) {
    return block ? block->storage : nullptr;
}

void AdviseLargeBuffer(void* buffer, std::size_t byteCount) {
    if (byteCount < kLargeBlockBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    // Rounded inwards, so that the advice touches no memory outside the buffer: 8 MiB starting at
    // 3 MiB are advised from 4 to 10 MiB.
    const std::uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::uintptr_t last = (begin + byteCount) / kHugePageBytes * kHugePageBytes;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void NotePacketBegins(const void* at, std::size_t byteCount,
                      std::span<const std::uint64_t> begins) {
    if (byteCount == 0) return;
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    LockedBlocks& locked = Locked();
    const std::lock_guard hold(locked.mutex);
    // This finds the first block that starts beyond the address, so the one before it is the only
    // candidate. If there is none before it, the bytes belong to no locked block.
    auto found = locked.byAddress.upper_bound(address);
    if (found == locked.byAddress.begin()) return;
    GlobalBlock& block = *std::prev(found)->second;
    const std::uint64_t offset = address - std::prev(found)->first;
    // The whole range must lie in the block: 20 bytes at offset 90 of a 100-byte block are
    // ignored. Checking the offset first keeps the subtraction from wrapping around.
    if (offset > block.byteCount || block.byteCount - offset < byteCount) return;
    std::vector<std::uint64_t>& kept = block.packetBegins;
    // New bytes replace the offsets noted for the same range. With 0, 40 and 80 kept, writing 40
    // bytes at offset 40 with begins 0 and 25 drops 40 and inserts 40 and 65, leaving 0, 40, 65,
    // 80. `begins` must be ascending, since these searches rely on a sorted list.
    const auto from = std::lower_bound(kept.begin(), kept.end(), offset);
    const auto to = std::lower_bound(from, kept.end(), offset + byteCount);
    const auto place = kept.erase(from, to);
    std::vector<std::uint64_t> added;
    added.reserve(begins.size());
    for (const std::uint64_t begin : begins)
        if (begin < byteCount) added.push_back(offset + begin);
    kept.insert(place, added.begin(), added.end());
}

std::vector<std::uint64_t> PacketBeginsIn(HGLOBAL block, std::size_t offset,
                                          std::size_t byteCount) {
    if (!block) return {};
    const std::lock_guard hold(Locked().mutex);
    const std::vector<std::uint64_t>& kept = block->packetBegins;
    std::vector<std::uint64_t> begins;
    // Results count from `offset`: with 0, 40, 65 and 80 kept, 40 bytes from offset 40 give 0 and
    // 25. A packet that starts earlier and reaches into the range is not listed.
    for (auto at = std::lower_bound(kept.begin(), kept.end(), std::uint64_t{offset});
         at != kept.end() && *at < std::uint64_t{offset} + byteCount; ++at)
        begins.push_back(*at - offset);
    return begins;
}

}  // namespace vexlo
