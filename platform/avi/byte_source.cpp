#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vexlo {
namespace {

constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// Linux transfers at most 0x7ffff000 bytes per call; ask for 1 GiB at a time.
constexpr std::size_t kMaxBytesPerCall = std::size_t{1} << 30;

// pread(2), or preadv2(2) with `flags`, until `into` is full, the file ends or
// a call fails.
ReadResult ReadFully(int descriptor, std::uint64_t byteOffset, std::span<std::byte> into, int flags) {
    ReadResult result;
    while (result.byteCount < into.size()) {
        if (byteOffset > kMaxOffset - result.byteCount) break;  // beyond what any file can hold
        const std::size_t ask = std::min(into.size() - result.byteCount, kMaxBytesPerCall);
        const auto at = static_cast<off_t>(byteOffset + result.byteCount);
        ssize_t got;
        if (flags == 0) {
            got = ::pread(descriptor, into.data() + result.byteCount, ask, at);
        } else {
            iovec vector{into.data() + result.byteCount, ask};
            got = ::preadv2(descriptor, &vector, 1, at, flags);
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            result.errorNumber = errno;
            break;
        }
        if (got == 0) break;  // end of file
        result.byteCount += static_cast<std::size_t>(got);
    }
    return result;
}

void Advise(int descriptor, std::uint64_t byteOffset, std::uint64_t byteCount, int advice) {
    if (byteOffset > kMaxOffset || byteCount > kMaxOffset - byteOffset) return;
    // Advice only; a refusal changes nothing that the reads rely on.
    (void)::posix_fadvise(descriptor, static_cast<off_t>(byteOffset),
                          static_cast<off_t>(byteCount), advice);
}

}  // namespace

std::unique_ptr<FileByteSource> FileByteSource::Open(const char* path, FileOpenFailure* failure) {
    *failure = {};
    // O_NONBLOCK so that a FIFO does not wait for a writer before fstat can
    // tell what it is; regular files ignore the flag, and it is cleared below.
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        failure->errorNumber = errno;
        return nullptr;
    }
    auto refuse = [&](int errorNumber, bool notRegularFile) {
        failure->errorNumber = errorNumber;
        failure->notRegularFile = notRegularFile;
        ::close(descriptor);
        return nullptr;
    };
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return refuse(errno, false);
    if (!S_ISREG(status.st_mode)) return refuse(0, true);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errno, false);
    return std::unique_ptr<FileByteSource>(
        new FileByteSource(descriptor, static_cast<std::uint64_t>(status.st_size)));
}

FileByteSource::~FileByteSource() { ::close(descriptor_); }

ReadResult FileByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    return ReadFully(descriptor_, byteOffset, into, 0);
}

ReadResult FileByteSource::ReadAtIfCached(std::uint64_t byteOffset, std::span<std::byte> into) {
    if (cachedReadsRefused_.load(std::memory_order_relaxed)) return {0, EAGAIN};
    ReadResult result = ReadFully(descriptor_, byteOffset, into, RWF_NOWAIT);
    if (result.errorNumber == EOPNOTSUPP || result.errorNumber == EINVAL ||
        result.errorNumber == ENOSYS) {
        cachedReadsRefused_.store(true, std::memory_order_relaxed);
        result.errorNumber = EAGAIN;
    }
    return result;
}

void FileByteSource::AdviseSequential(std::uint64_t byteOffset, std::uint64_t byteCount) {
    Advise(descriptor_, byteOffset, byteCount, POSIX_FADV_SEQUENTIAL);
}

void FileByteSource::AdviseWillNeed(std::uint64_t byteOffset, std::uint64_t byteCount) {
    Advise(descriptor_, byteOffset, byteCount, POSIX_FADV_WILLNEED);
}

ReadResult MemoryByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    if (byteOffset >= bytes_.size()) return {};
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - byteOffset));
    std::memcpy(into.data(), bytes_.data() + byteOffset, count);
    return {count, 0};
}

}  // namespace vexlo
