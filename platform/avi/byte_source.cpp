/*
 * Delivers bytes at a given offset from a file or from memory, and reports with each read how far
 * it got and why it stopped. Open makes a file source only after checking the descriptor it will
 * read from; the object then owns that descriptor until it is destroyed. Reads name their offset
 * and never move a shared file position, so threads can use one source together. The one thing
 * they share that changes is the flag that turns cached reads off for good once the system has
 * refused them.
 */
#include "platform/avi/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace vexlo {
namespace {

constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
// Linux transfers at most 0x7ffff000 bytes per call; ask for 1 GiB at a time.
constexpr std::size_t kMaxBytesPerCall = std::size_t{1} << 30;

// pread(2) until `into` is full, the file ends or a call fails.
ReadResult ReadFully(int descriptor, std::uint64_t byteOffset, std::span<std::byte> into) {
    // One pread may deliver less than asked, so the loop goes on behind the bytes already there. A
    // request of 3 GiB takes at least three calls.
    ReadResult result;
    while (result.byteCount < into.size()) {
        // Compared by subtraction because the sum could wrap. Leaving here keeps errorNumber 0,
        // which callers read as the end of the input.
        if (byteOffset > kMaxOffset - result.byteCount) break;  // beyond what any file can hold
        const std::size_t ask = std::min(into.size() - result.byteCount, kMaxBytesPerCall);
        const ssize_t got = ::pread(descriptor, into.data() + result.byteCount, ask,
                                    static_cast<off_t>(byteOffset + result.byteCount));
        if (got < 0) {
            // A signal came before any byte was transferred; the same request is simply made
            // again.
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
    (void)::posix_fadvise(descriptor, static_cast<off_t>(byteOffset), static_cast<off_t>(byteCount),
                          advice);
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
    // Takes errno as an argument, so its value is saved before close can change it.
    auto refuse = [&](int errorNumber, bool notRegularFile) {
        failure->errorNumber = errorNumber;
        failure->notRegularFile = notRegularFile;
        ::close(descriptor);
        return nullptr;
    };
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) return refuse(errno, false);
    // A folder gets this far because open accepts it for reading. No call has failed, hence error
    // number 0.
    if (!S_ISREG(status.st_mode)) return refuse(0, true);
    // F_SETFL replaces the status flags as a set, so the current ones are fetched and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(errno, false);
    const FileIdentity identity{static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino),
                                static_cast<std::uint64_t>(status.st_size),
                                static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                                static_cast<std::int64_t>(status.st_ctim.tv_sec),
                                static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
    // The constructor is private, out of reach of std::make_unique. From here the object closes
    // the descriptor.
    return std::unique_ptr<FileByteSource>(new FileByteSource(descriptor, identity));
}

FileByteSource::~FileByteSource() { ::close(descriptor_); }

ReadResult FileByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    return ReadFully(descriptor_, byteOffset, into);
}

ReadResult FileByteSource::ReadCachedAt(std::uint64_t byteOffset,
                                        std::span<const std::span<std::byte>> buffers) {
    ReadResult result;
    // Relaxed order is enough, as the flag guards no other data: a thread that sees it late makes
    // one more refused call.
    if (cachedReadsRefused_.load(std::memory_order_relaxed)) {
        result.errorNumber = EAGAIN;
        return result;
    }
    // Buffers go out in batches of 64, so 128 of them take two calls, the second starting where
    // the first ended.
    constexpr std::size_t kBuffersPerCall = 64;
    std::array<iovec, kBuffersPerCall> vectors;
    for (std::size_t first = 0; first < buffers.size(); first += kBuffersPerCall) {
        const std::size_t count = std::min(kBuffersPerCall, buffers.size() - first);
        std::size_t asked = 0;
        for (std::size_t i = 0; i < count; ++i) {
            vectors[i] = {buffers[first + i].data(), buffers[first + i].size()};
            asked += buffers[first + i].size();
        }
        // The first test keeps the offset sum from wrapping, and the second relies on it when it
        // subtracts that sum.
        if (byteOffset > kMaxOffset - result.byteCount ||
            asked > kMaxOffset - (byteOffset + result.byteCount))
            break;
        ssize_t got;
        do {
            got = ::preadv2(descriptor_, vectors.data(), static_cast<int>(count),
                            static_cast<off_t>(byteOffset + result.byteCount), RWF_NOWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            result.errorNumber = errno;
            // These errors mean that such reads are not supported here, so later calls skip the
            // attempt. A plain EAGAIN, for a page not in memory, leaves the flag alone.
            if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
                cachedReadsRefused_.store(true, std::memory_order_relaxed);
                result.errorNumber = EAGAIN;
            }
            break;
        }
        result.byteCount += static_cast<std::size_t>(got);
        // Either a page was missing or the file ended; this call cannot tell which and reports
        // EAGAIN. It must stop, since the next batch would otherwise put bytes meant for the
        // unfilled buffers into its own.
        if (static_cast<std::size_t>(got) < asked) {
            result.errorNumber = EAGAIN;
            break;
        }
    }
    return result;
}

void FileByteSource::AdviseSequential(std::uint64_t byteOffset, std::uint64_t byteCount) {
    Advise(descriptor_, byteOffset, byteCount, POSIX_FADV_SEQUENTIAL);
}

ReadResult MemoryByteSource::ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) {
    // Also keeps the subtraction below from wrapping. With 100 bytes held, a read of 20 at offset
    // 90 delivers 10, and one at offset 100 delivers none, both with error number 0.
    if (byteOffset >= bytes_.size()) return {};
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes_.size() - byteOffset));
    std::memcpy(into.data(), bytes_.data() + byteOffset, count);
    return {count, 0};
}

ReadResult MemoryByteSource::ReadCachedAt(std::uint64_t byteOffset,
                                          std::span<const std::span<std::byte>> buffers) {
    ReadResult result;
    for (const std::span<std::byte> buffer : buffers) {
        const ReadResult part = ReadAt(byteOffset + result.byteCount, buffer);
        result.byteCount += part.byteCount;
        // A short part means the bytes have run out, so later buffers stay untouched.
        if (part.byteCount < buffer.size()) break;
    }
    return result;
}

// The errno text is used only for failed calls: with notRegularFile the number is 0, and strerror
// would describe a success.
PlatformError DescribeOpenFailure(const char* path, const FileOpenFailure& failure) {
    return PlatformError{
        ErrorCategory::Io, std::nullopt,
        std::string("cannot open ") + path + ": " +
            (failure.notRegularFile ? "not a regular file" : std::strerror(failure.errorNumber)),
        failure.notRegularFile ? ErrorReason::InputNotRegularFile : ErrorReason::InputUnreadable};
}

}  // namespace vexlo
