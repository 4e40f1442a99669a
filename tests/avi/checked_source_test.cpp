// The contract of riff::CheckedSource, on which every parser of the AVI
// reader stands: reads inside the size the source had when it was opened
// deliver exactly those bytes; reads beyond it (however large the figures)
// deliver nothing and are no I/O failure; a read that comes back short inside
// that size is, and the first one is kept with its offset and errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/avi/byte_source.h"
#include "platform/avi/riff_chunks.h"

namespace vexlo::riff {
namespace {

// A source of `bytes` whose readable end can move after it was opened (a
// file cut by another program, a device that fails): reads past `readable`
// come back short with `errorNumber`.
class ShrinkingSource final : public ByteSource {
public:
    explicit ShrinkingSource(std::vector<std::byte> bytes)
        : bytes_(std::move(bytes)), readable_(bytes_.size()), size_(bytes_.size()) {}
    [[nodiscard]] std::uint64_t Size() const override { return size_; }
    [[nodiscard]] ReadResult ReadAt(std::uint64_t byteOffset, std::span<std::byte> into) override {
        ++reads;
        std::size_t count = 0;
        while (count < into.size() && byteOffset + count < readable_) {
            into[count] = bytes_[static_cast<std::size_t>(byteOffset + count)];
            ++count;
        }
        return {count, count < into.size() ? errorNumber : 0};
    }
    void CutAt(std::uint64_t readable, int error) {
        readable_ = readable;
        errorNumber = error;
    }
    void ClaimSize(std::uint64_t size) { size_ = size; }
    int reads = 0;

private:
    std::vector<std::byte> bytes_;
    std::uint64_t readable_;
    std::uint64_t size_;
    int errorNumber = 0;
};

// The bytes first, first + 1, ... (each its offset's low byte).
std::vector<std::byte> Counting(std::size_t count, std::size_t first = 0) {
    std::vector<std::byte> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::byte>(first + i);
    return bytes;
}

TEST(CheckedSource, DeliversExactlyTheBytesInsideItsSize) {
    ShrinkingSource source(Counting(64));
    CheckedSource checked(source);
    EXPECT_EQ(checked.Size(), 64u);
    const auto middle = checked.Read(10, 5);
    ASSERT_TRUE(middle);
    EXPECT_EQ(*middle, Counting(5, 10));
    ASSERT_TRUE(checked.Read(0, 64));
    // Up to the very end, and nothing at it.
    EXPECT_TRUE(checked.Read(63, 1));
    EXPECT_TRUE(checked.Read(64, 0));
    std::vector<std::byte> into(4);
    EXPECT_TRUE(checked.ReadInto(60, into));
    EXPECT_EQ(into, Counting(4, 60));
    EXPECT_FALSE(checked.IoFailureOffset());
}

// Figures from a hostile file: past the end, wrapping around 2^64, larger
// than the whole source. Nothing is read, nothing is allocated for them, and
// none of them counts as an I/O failure.
TEST(CheckedSource, RefusesWhatLiesBeyondItsSizeWithoutReading) {
    ShrinkingSource source(Counting(64));
    CheckedSource checked(source);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t offset;
        std::uint64_t count;
    } beyond[] = {{65, 0},   {60, 5},   {64, 1},      {0, 65},
                  {kMax, 1}, {1, kMax}, {kMax, kMax}, {0, std::uint64_t{1} << 62}};
    for (const auto& read : beyond) {
        SCOPED_TRACE(std::to_string(read.offset) + " + " + std::to_string(read.count));
        EXPECT_FALSE(checked.Read(read.offset, read.count));
    }
    std::vector<std::byte> into(8);
    EXPECT_FALSE(checked.ReadInto(kMax - 2, into));
    EXPECT_EQ(source.reads, 0);
    EXPECT_FALSE(checked.IoFailureOffset());
}

// The size is the one the source had when it was opened; a source that
// delivers less inside it has failed, and the first failure is what the
// parser reports at the end, whatever it read afterwards.
TEST(CheckedSource, KeepsTheFirstShortReadInsideItsSize) {
    ShrinkingSource source(Counting(64));
    CheckedSource checked(source);
    source.ClaimSize(1024);  // what the source says now does not count
    EXPECT_EQ(checked.Size(), 64u);
    source.CutAt(40, 0);  // the file shrank
    EXPECT_FALSE(checked.Read(32, 16));
    ASSERT_TRUE(checked.IoFailureOffset());
    EXPECT_EQ(*checked.IoFailureOffset(), 32u);
    EXPECT_EQ(checked.IoErrorNumber(), 0);
    source.CutAt(20, EIO);  // then the device failed further in
    EXPECT_FALSE(checked.Read(16, 8));
    EXPECT_EQ(*checked.IoFailureOffset(), 32u);
    EXPECT_EQ(checked.IoErrorNumber(), 0);
    // Bytes that can still be read still are.
    const auto early = checked.Read(0, 8);
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, Counting(8));
}

TEST(CheckedSource, RecordsTheErrnoOfAFailedDevice) {
    ShrinkingSource source(Counting(64));
    source.CutAt(0, EIO);
    CheckedSource checked(source);
    std::vector<std::byte> into(1);
    EXPECT_FALSE(checked.ReadInto(5, into));
    ASSERT_TRUE(checked.IoFailureOffset());
    EXPECT_EQ(*checked.IoFailureOffset(), 5u);
    EXPECT_EQ(checked.IoErrorNumber(), EIO);
}

}  // namespace
}  // namespace vexlo::riff
