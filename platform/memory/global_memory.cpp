#include "platform/memory/global_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;  // below this, plain heap memory

// Large blocks come straight from the system, huge-page aligned, so that the
// image they hold fills quickly and goes back to the system when freed.
std::shared_ptr<std::byte[]> AllocateStorage(std::size_t byteCount) {
    if (byteCount < kLargeBlockBytes) {
        std::byte* bytes = new (std::nothrow) std::byte[byteCount == 0 ? 1 : byteCount];
        return std::shared_ptr<std::byte[]>(bytes);
    }
    const std::size_t mappedBytes =
        (byteCount + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* mapped =
        ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    ::madvise(mapped, mappedBytes, MADV_HUGEPAGE);
    return std::shared_ptr<std::byte[]>(static_cast<std::byte*>(mapped),
                                        [mappedBytes](std::byte* p) { ::munmap(p, mappedBytes); });
}

}  // namespace

struct GlobalBlock {
    std::shared_ptr<std::byte[]> storage;
    std::size_t byteCount = 0;
    unsigned lockCount = 0;
};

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
    ++block->lockCount;
    return block->storage.get();
}

BOOL GlobalUnlock(HGLOBAL block) {
    if (!block || block->lockCount == 0) return FALSE;
    --block->lockCount;
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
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
    const std::uintptr_t first = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    const std::uintptr_t last = (begin + byteCount) / kHugePageBytes * kHugePageBytes;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vexlo
