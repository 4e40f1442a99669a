// Random access to the bytes of an input file. The AVI reader only ever asks
// for the bytes it needs (headers and indexes while opening, the audio chunks
// while reading), so a source is never read in full.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vexlo {

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // The input's size in bytes, taken once when the source was opened.
    [[nodiscard]] virtual std::uint64_t Size() const = 0;

    // Reads up to into.size() bytes at byteOffset. Returns the count read:
    // fewer than asked when the input ends first (it may have shrunk since it
    // was opened) or a read fails; then LastErrorNumber() says which (0: the
    // input ended, else an errno value).
    [[nodiscard]] virtual std::size_t ReadAt(std::uint64_t byteOffset,
                                             std::span<std::byte> into) = 0;
    [[nodiscard]] virtual int LastErrorNumber() const { return 0; }

    // A hint that [byteOffset, byteOffset + byteCount) is about to be read
    // front to back. Sources that cannot use it ignore it.
    virtual void AdviseSequential(std::uint64_t /*byteOffset*/, std::uint64_t /*byteCount*/) {}
};

// A file opened read-only (O_CLOEXEC, no lock of any kind: other processes may
// read, write or remove it meanwhile).
class FileByteSource final : public ByteSource {
public:
    // Opens `path`. On failure returns null and sets *errorNumber to errno
    // (also when `path` names a directory or another non-regular file: EISDIR
    // or EINVAL).
    [[nodiscard]] static std::unique_ptr<FileByteSource> Open(const char* path, int* errorNumber);

    // Closing a descriptor that was only read from loses no data, so a failed
    // close has nothing to report.
    ~FileByteSource() override;

    [[nodiscard]] std::uint64_t Size() const override { return byteCount_; }
    [[nodiscard]] std::size_t ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) override;
    [[nodiscard]] int LastErrorNumber() const override { return lastErrorNumber_.load(); }
    void AdviseSequential(std::uint64_t byteOffset, std::uint64_t byteCount) override;

private:
    FileByteSource(int descriptor, std::uint64_t byteCount)
        : descriptor_(descriptor), byteCount_(byteCount) {}

    int descriptor_;
    std::uint64_t byteCount_;
    // Reads may run on several threads at once; the number is then that of
    // whichever failed last.
    std::atomic<int> lastErrorNumber_{0};
};

// Bytes held in memory (tests and the fuzzer).
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

    [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
    [[nodiscard]] std::size_t ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) override;

private:
    std::vector<std::byte> bytes_;
};

}  // namespace vexlo
