// The CRC of AC-3 frames against libavutil's (AV_CRC_16_ANSI, which keeps its
// two bytes swapped): every length across the tables' slices and the folded
// blocks (and their four lanes), at every alignment, from any CRC carried in.
#include "platform/codec/crc16.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
}

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vexlo::codec {
namespace {

uint16_t LibavutilCrc(uint16_t crc, const uint8_t* data, std::size_t byteCount) {
    const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
    return av_bswap16(static_cast<uint16_t>(av_crc(table, av_bswap16(crc), data, byteCount)));
}

TEST(Crc16, EqualsLibavutilOnEveryLengthAlignmentAndCarriedCrc) {
    std::mt19937 random(28);
    std::vector<uint8_t> noise(5000);
    for (auto& byte : noise) byte = static_cast<uint8_t>(random());
    const std::vector<uint8_t> zeros(5000, 0x00);
    const std::vector<uint8_t> ones(5000, 0xFF);
    for (const std::vector<uint8_t>* bytes : {&std::as_const(noise), &zeros, &ones}) {
        for (std::size_t length = 0; length <= 1100; ++length) {
            for (std::size_t offset = 0; offset < 4; ++offset) {
                for (const uint16_t carried :
                     {uint16_t{0}, uint16_t{0xFFFF}, static_cast<uint16_t>(random())}) {
                    const uint8_t* data = bytes->data() + offset;
                    ASSERT_EQ(Crc16(carried, data, length), LibavutilCrc(carried, data, length))
                        << "length " << length << ", offset " << offset << ", carried " << carried;
                }
            }
        }
    }
    // AC-3 frame sizes, without the sync word: 32 kbit/s at 48000 Hz up to
    // 640 kbit/s at 32000 Hz.
    for (const std::size_t frameBytes : {128, 1536, 1792, 2560, 3840})
        EXPECT_EQ(Crc16(0, noise.data() + 2, frameBytes - 2),
                  LibavutilCrc(0, noise.data() + 2, frameBytes - 2));
}

TEST(Crc16, HoldsOverItsOwnCrcAndFailsOnAnyOneBitFlipped) {
    std::mt19937 random(5);
    std::vector<uint8_t> frame(1792);
    for (auto& byte : frame) byte = static_cast<uint8_t>(random());
    const uint16_t crc = Crc16(0, frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = static_cast<uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<uint8_t>(crc);
    ASSERT_EQ(Crc16(0, frame.data(), frame.size()), 0);
    for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
        frame[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        ASSERT_NE(Crc16(0, frame.data(), frame.size()), 0) << "bit " << bit;
        frame[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
}

}  // namespace
}  // namespace vexlo::codec
