// ByteWriter's contract: little-endian fields at their offsets, and a write
// that does not fit changes no byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "platform/base/byte_writer.h"

namespace vexlo::test {
namespace {

using Buffer = std::array<std::byte, 8>;

std::array<int, 8> Ints(const Buffer& bytes) {
    std::array<int, 8> ints{};
    for (std::size_t i = 0; i < bytes.size(); ++i) ints[i] = std::to_integer<int>(bytes[i]);
    return ints;
}

TEST(ByteWriter, WritesLittleEndianFieldsAtTheirOffsets) {
    Buffer bytes{};
    ByteWriter writer(bytes);
    ASSERT_TRUE(writer.tagAt(0, "fmt "));
    ASSERT_TRUE(writer.u32At(4, 0x04030201));
    EXPECT_EQ(Ints(bytes), (std::array<int, 8>{'f', 'm', 't', ' ', 1, 2, 3, 4}));

    ASSERT_TRUE(writer.u16At(6, 0xBBAA));  // the last two bytes, exactly
    ASSERT_TRUE(writer.u8At(0, 0x7F));
    EXPECT_EQ(Ints(bytes), (std::array<int, 8>{0x7F, 'm', 't', ' ', 1, 2, 0xAA, 0xBB}));
}

TEST(ByteWriter, AWriteThatDoesNotFitChangesNothing) {
    constexpr auto kMax = std::numeric_limits<std::size_t>::max();
    Buffer bytes;
    bytes.fill(std::byte{0x5A});
    ByteWriter writer(bytes);
    const std::array<std::byte, 9> nine{};
    EXPECT_FALSE(writer.u32At(5, 0));    // one byte short
    EXPECT_FALSE(writer.u16At(8, 0));    // at the end
    EXPECT_FALSE(writer.u8At(kMax, 0));  // an offset that would wrap
    EXPECT_FALSE(writer.u32At(kMax - 2, 0));
    EXPECT_FALSE(writer.tagAt(6, "data"));
    EXPECT_FALSE(writer.bytesAt(0, nine));  // longer than the span
    for (const std::byte b : bytes) EXPECT_EQ(b, std::byte{0x5A});

    EXPECT_TRUE(writer.bytesAt(8, {}));  // nothing, at the end: fits
    ByteWriter empty({});
    EXPECT_FALSE(empty.u8At(0, 0));
}

}  // namespace
}  // namespace vexlo::test
