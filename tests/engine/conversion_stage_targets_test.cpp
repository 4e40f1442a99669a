// Stage targets and the in-memory WAVE image header, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/conversion_stages.h"
#include "tests/engine/engine_test_helpers.h"

namespace vexlo::engine {
namespace {

struct Stage1Case {
    WORD tag;
    WORD bits;
    WORD expectedBits;
};

TEST(Stage1Target, BitsRule) {
    const Stage1Case cases[] = {
        {1, 0, 8},
        {1, 8, 8},
        {1, 12, 8},
        {1, 13, 16},
        {1, 16, 16},
        {1, 24, 16},
        {1, 32, 16},
        // Compressed formats store no decoder precision in wBitsPerSample.
        {0x55, 0, 16},
        {0x11, 4, 16},
        {0x02, 4, 16},
        {0x2000, 16, 16},
        {0x03, 32, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tag " << c.tag << " bits " << c.bits);
        const auto source = test::MakeFormat(c.tag, 2, 11025, c.bits, 99, 12345);
        const auto target = Stage1Target(source, 2, 11025);  // the request asks for no less
        EXPECT_EQ(target.wFormatTag, 1);
        EXPECT_EQ(target.nChannels, 2);
        EXPECT_EQ(target.nSamplesPerSec, 11025u);
        EXPECT_EQ(target.wBitsPerSample, c.expectedBits);
        EXPECT_EQ(target.nBlockAlign, 2 * c.expectedBits / 8);
        EXPECT_EQ(target.nAvgBytesPerSec, target.nBlockAlign * 11025u);
        EXPECT_EQ(target.cbSize, 0);
    }
}

struct Stage1RequestCase {
    const char* name;
    WORD sourceChannels;
    DWORD sourceRate;
    std::int32_t channels;  // the request
    std::int32_t rate;
    WORD expectedChannels;
    DWORD expectedRate;
};

// Stage 1 takes the request's channels and rate where they are fewer or
// lower than the source's, and the source's own otherwise.
TEST(Stage1Target, TakesFewerChannelsAndALowerRateFromTheRequest) {
    const Stage1RequestCase cases[] = {
        {"5.1 to stereo", 6, 48000, 2, 48000, 2, 48000},
        {"lower rate", 2, 48000, 2, 44100, 2, 44100},
        {"both", 6, 48000, 1, 8000, 1, 8000},
        {"neither: more channels, higher rate", 1, 11025, 2, 44100, 1, 11025},
        {"same as the source", 2, 44100, 2, 44100, 2, 44100},
        // The request as stage 2 stores it: 0x10001 channels is 1.
        {"channels cut to 16 bits", 2, 44100, 0x10001, 44100, 1, 44100},
        {"no channels or rate asked for", 2, 44100, 0, 0, 2, 44100},
        {"negative rate is no lower rate", 2, 44100, 2, -1, 2, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const WORD tag : {WORD{1}, WORD{0x2000}}) {
            SCOPED_TRACE(tag);
            const auto source = test::MakeFormat(tag, c.sourceChannels, c.sourceRate, 16, 4, 0);
            const auto target = Stage1Target(source, c.channels, c.rate);
            EXPECT_EQ(target.wFormatTag, 1);
            EXPECT_EQ(target.nChannels, c.expectedChannels);
            EXPECT_EQ(target.nSamplesPerSec, c.expectedRate);
            EXPECT_EQ(target.wBitsPerSample, 16);
            EXPECT_EQ(target.nBlockAlign, c.expectedChannels * 2);
            EXPECT_EQ(target.nAvgBytesPerSec, c.expectedChannels * 2u * c.expectedRate);
        }
    }
}

struct Stage2Case {
    int channels;
    int bits;
    int rate;
    WORD blockAlign;
    DWORD avgBytesPerSec;
};

TEST(Stage2Target, BlockAlignAndByteRate) {
    const Stage2Case cases[] = {
        {1, 8, 22050, 1, 22050},
        {2, 8, 44100, 2, 88200},
        {1, 16, 44100, 2, 88200},
        {2, 16, 48000, 4, 192000},
        // Values are cut to their fields' widths before the products.
        {0x10002, 16, 8000, 4, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.channels << "/" << c.bits << "/" << c.rate);
        const auto target = Stage2Target(c.channels, c.bits, c.rate);
        EXPECT_EQ(target.wFormatTag, 1);
        EXPECT_EQ(target.nBlockAlign, c.blockAlign);
        EXPECT_EQ(target.nAvgBytesPerSec, c.avgBytesPerSec);
    }
}

TEST(WaveImageHeader, LayoutAroundTheFormatAndTheData) {
    for (const LONG formatBytes : {16, 20, 50}) {
        SCOPED_TRACE(formatBytes);
        const LONG byteCount = 7;  // odd: no pad byte follows
        std::vector<std::byte> image(static_cast<std::size_t>(byteCount + formatBytes + 28),
                                     std::byte{0});
        ASSERT_TRUE(WriteWaveImageHeader(image, formatBytes, byteCount));
        auto u32 = [&](std::size_t at) {
            std::uint32_t v;
            std::memcpy(&v, image.data() + at, 4);
            return v;
        };
        auto tag = [&](std::size_t at) {
            return std::string(reinterpret_cast<const char*>(image.data() + at), 4);
        };
        EXPECT_EQ(tag(0), "RIFF");
        EXPECT_EQ(u32(4), static_cast<std::uint32_t>(byteCount + formatBytes + 20));
        EXPECT_EQ(tag(8), "WAVE");
        EXPECT_EQ(tag(12), "fmt ");
        EXPECT_EQ(u32(16), static_cast<std::uint32_t>(formatBytes));
        EXPECT_EQ(tag(20 + static_cast<std::size_t>(formatBytes)), "data");
        EXPECT_EQ(u32(24 + static_cast<std::size_t>(formatBytes)),
                  static_cast<std::uint32_t>(byteCount));
    }
}

// A format or audio count the block cannot hold (the stream delivered more
// than its size query announced), or a negative one, writes nothing.
TEST(WaveImageHeader, RefusedWhenTheBlockCannotHoldIt) {
    struct Case {
        std::size_t imageBytes;
        LONG formatBytes, byteCount;
    };
    for (const Case c : {Case{16 + 28 + 6, 16, 7}, Case{15 + 28, 16, 0}, Case{100, -1, 4},
                         Case{100, 16, -1}, Case{0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.imageBytes << "/" << c.formatBytes << "/" << c.byteCount);
        std::vector<std::byte> image(c.imageBytes, std::byte{0x5A});
        EXPECT_FALSE(WriteWaveImageHeader(image, c.formatBytes, c.byteCount));
        EXPECT_TRUE(std::all_of(image.begin(), image.end(),
                                [](std::byte b) { return b == std::byte{0x5A}; }));
    }
}

}  // namespace
}  // namespace vexlo::engine
