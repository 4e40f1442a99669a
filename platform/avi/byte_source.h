// Random access to the bytes of an input file. The AVI reader only ever asks
// for the bytes it needs (headers and indexes while opening, the audio chunks
// while reading), so a source is never read in full.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/platform_error.h"

namespace vexlo {

// Which file a source reads, and the state it was in when opened: two
// sources with equal identities read the same bytes, unless the file was
// written within one tick of its clock without a change of size.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t byteCount = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;  // of the inode (a rename, a chmod, a write)
    std::int64_t changedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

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

    // The file read, as it was when the source was opened (for a source
    // whose bytes all follow from one file, that file); none for bytes that
    // are no file's.
    [[nodiscard]] virtual std::optional<FileIdentity> Identity() const { return std::nullopt; }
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
    [[nodiscard]] std::optional<FileIdentity> Identity() const override { return identity_; }

private:
    FileByteSource(int descriptor, const FileIdentity& identity)
        : descriptor_(descriptor), byteCount_(identity.byteCount), identity_(identity) {}

    int descriptor_;
    std::uint64_t byteCount_;
    FileIdentity identity_;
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
