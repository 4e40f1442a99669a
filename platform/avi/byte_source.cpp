#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vexlo {

std::unique_ptr<FileByteSource> FileByteSource::Open(const char* path, int* errorNumber) {
    *errorNumber = 0;
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *errorNumber = errno;
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        *errorNumber = errno;
        ::close(descriptor);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *errorNumber = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileByteSource>(
        new FileByteSource(descriptor, static_cast<std::uint64_t>(status.st_size)));
}

FileByteSource::~FileByteSource() { ::close(descriptor_); }

std::size_t FileByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    lastErrorNumber_ = 0;
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    std::size_t done = 0;
    while (done < into.size()) {
        if (byteOffset > kMaxOffset - done) break;  // beyond what any file can hold
        // Linux transfers at most 0x7ffff000 bytes per call; ask for 1 GiB at a time.
        const std::size_t ask = std::min<std::size_t>(into.size() - done, std::size_t{1} << 30);
        const ssize_t got =
            ::pread(descriptor_, into.data() + done, ask, static_cast<off_t>(byteOffset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            lastErrorNumber_ = errno;
            break;
        }
        if (got == 0) break;  // end of file
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void FileByteSource::AdviseSequential(std::uint64_t byteOffset, std::uint64_t byteCount) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (byteOffset > kMaxOffset || byteCount > kMaxOffset) return;
    // Advice only; a refusal changes nothing that the reads rely on.
    (void)::posix_fadvise(descriptor_, static_cast<off_t>(byteOffset),
                          static_cast<off_t>(byteCount), POSIX_FADV_SEQUENTIAL);
}

std::size_t MemoryByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    if (byteOffset >= bytes_.size()) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - byteOffset));
    std::memcpy(into.data(), bytes_.data() + byteOffset, count);
    return count;
}

}  // namespace vexlo
