// ByteReader's contract: little-endian fields in order, and a read that does
// not fit returns nothing and leaves the position where it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "platform/base/byte_reader.h"

namespace vexlo::test {
namespace {

constexpr std::array<std::byte, 7> kBytes = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                                             std::byte{5}, std::byte{6}, std::byte{7}};

TEST(ByteReader, ReadsLittleEndianFieldsInOrder) {
    ByteReader reader(kBytes);
    EXPECT_EQ(reader.u16(), 0x0201);
    EXPECT_EQ(reader.u32(), 0x06050403u);
    EXPECT_EQ(reader.u8(), 7);
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, AReadThatDoesNotFitReturnsNothingAndDoesNotMove) {
    constexpr auto kMax = std::numeric_limits<std::size_t>::max();
    ByteReader reader(kBytes);
    ASSERT_TRUE(reader.skip(4));
    EXPECT_FALSE(reader.u32());  // three bytes left
    EXPECT_FALSE(reader.u64());
    EXPECT_FALSE(reader.bytes(4));
    EXPECT_FALSE(reader.skip(4));
    EXPECT_FALSE(reader.skip(kMax));  // no wrap past the end
    EXPECT_FALSE(reader.seek(8));
    EXPECT_FALSE(reader.seek(kMax));
    EXPECT_EQ(reader.position(), 4u);
    EXPECT_EQ(reader.u16(), 0x0605);  // the next read still starts there

    ASSERT_TRUE(reader.seek(7));  // the end itself is a position
    EXPECT_FALSE(reader.u8());
    ASSERT_TRUE(reader.bytes(0));
    EXPECT_TRUE(reader.bytes(0)->empty());
    EXPECT_EQ(reader.position(), 7u);

    ByteReader empty({});
    EXPECT_FALSE(empty.u8());
    EXPECT_TRUE(empty.skip(0));
}

}  // namespace
}  // namespace vexlo::test
