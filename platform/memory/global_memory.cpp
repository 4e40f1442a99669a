#include "global_memory.h"

#include <cstring>
#include <new>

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
    std::byte* bytes = new (std::nothrow) std::byte[byteCount == 0 ? 1 : byteCount];
    if (!bytes) {
        delete block;
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(bytes, 0, byteCount);
    block->storage.reset(bytes);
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

}  // namespace vexlo
