// Random access to the bytes of an input file. The AVI reader only ever asks
// for the bytes it needs (headers and indexes while opening, the audio chunks
// while reading), so a source is never read in full.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/platform_error.h"

namespace vexlo {

// What one read did. Each call returns its own, so reads may run on several
// threads at once without sharing any error state.
struct ReadResult {
    std::size_t byteCount = 0;  // bytes delivered, from the start of the buffer
    // When byteCount falls short of the request: 0 if the input ended first
    // (it may have shrunk since it was opened), else an errno value.
    int errorNumber = 0;
};

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // The input's size in bytes, taken once when the source was opened.
    [[nodiscard]] virtual std::uint64_t Size() const = 0;

    // Reads up to into.size() bytes at byteOffset.
    [[nodiscard]] virtual ReadResult ReadAt(std::uint64_t byteOffset,
                                            std::span<std::byte> into) = 0;

    // Fills `buffers` one after another from the bytes at byteOffset, as far
    // as those bytes are in memory already (a scatter read that never waits
    // for the device). May stop short anywhere: errorNumber EAGAIN when it
    // stopped at bytes that would have to come from the device. Sources that
    // cannot tell deliver nothing.
    [[nodiscard]] virtual ReadResult ReadCachedAt(
        std::uint64_t /*byteOffset*/, std::span<const std::span<std::byte>> /*buffers*/) {
        return {0, EAGAIN};
    }

    // A hint that [byteOffset, byteOffset + byteCount) is about to be read
    // front to back. Sources that cannot use it ignore it.
    virtual void AdviseSequential(std::uint64_t /*byteOffset*/, std::uint64_t /*byteCount*/) {}
};

// Why a file could not be opened.
struct FileOpenFailure {
    int errorNumber = 0;          // errno of open(2) or fstat(2); 0 with notRegularFile
    bool notRegularFile = false;  // a folder, FIFO, socket or device
};

// The failure as the user is told it: "cannot open PATH: not a regular file",
// with the reason a front end words for the user.
[[nodiscard]] PlatformError DescribeOpenFailure(const char* path, const FileOpenFailure& failure);

// A file opened read-only (O_CLOEXEC, no lock of any kind: other processes may
// read, write or remove it meanwhile).
class FileByteSource final : public ByteSource {
public:
    // Opens `path` if it names a regular file. On failure returns null and
    // fills *failure. Opening never waits: a FIFO without a writer is refused
    // at once like any other file that is not a regular one.
    [[nodiscard]] static std::unique_ptr<FileByteSource> Open(const char* path,
                                                              FileOpenFailure* failure);

    // Closing a descriptor that was only read from loses no data, so a failed
    // close has nothing to report.
    ~FileByteSource() override;

    [[nodiscard]] std::uint64_t Size() const override { return byteCount_; }
    [[nodiscard]] ReadResult ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) override;
    [[nodiscard]] ReadResult ReadCachedAt(std::uint64_t byteOffset,
                                          std::span<const std::span<std::byte>> buffers) override;
    void AdviseSequential(std::uint64_t byteOffset, std::uint64_t byteCount) override;

private:
    FileByteSource(int descriptor, std::uint64_t byteCount)
        : descriptor_(descriptor), byteCount_(byteCount) {}

    int descriptor_;
    std::uint64_t byteCount_;
    // Set once the file system has refused reads that do not wait (an old
    // kernel, some network file systems); such reads then deliver nothing.
    std::atomic<bool> cachedReadsRefused_{false};
};

// Bytes held in memory (tests and the fuzzer). All of them count as cached.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

    [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
    [[nodiscard]] ReadResult ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) override;
    [[nodiscard]] ReadResult ReadCachedAt(std::uint64_t byteOffset,
                                          std::span<const std::span<std::byte>> buffers) override;

private:
    std::vector<std::byte> bytes_;
};

}  // namespace vexlo
