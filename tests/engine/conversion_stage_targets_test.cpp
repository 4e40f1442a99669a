// Stage targets and the in-memory WAVE image header, as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/conversion_stages.h"
#include "tests/engine/engine_test_helpers.h"

namespace vexlo::engine {
namespace {

// Channels, bits and rate, in the order of a request ("2/16/44100").
struct Cbr {
    std::int32_t channels;
    std::int32_t bits;
    std::int32_t rate;
};

// One stage-1 case: the source's tag and format, the request, and the target.
struct Stage1Case {
    const char* name;
    WORD tag;
    Cbr source;
    Cbr request;
    Cbr target;
};

void PrintTo(const Stage1Case& c, std::ostream* out) { *out << c.name; }

constexpr WORD kMp3 = 0x55, kAc3 = 0x2000, kImaAdpcm = 0x11, kFloat = 3, kALaw = 6;

// Narrow PCM keeps its own channels and rate (stage 2 converts its samples
// in one step), wide PCM is reduced at 16 bits where the request has fewer
// channels or a lower rate, and compressed audio goes to the request itself.
// Request values are cut to their fields' widths; 0 or a negative value
// asks for nothing.
const Stage1Case kStage1Cases[] = {
    // The bits of PCM, by what it stores: 8 up to 12 stored bits, 16 above.
    {"pcm 0 bits", 1, {2, 0, 11025}, {2, 16, 11025}, {2, 8, 11025}},
    {"pcm 8 bits", 1, {2, 8, 11025}, {2, 16, 11025}, {2, 8, 11025}},
    {"pcm 12 bits", 1, {2, 12, 11025}, {2, 16, 11025}, {2, 8, 11025}},
    {"pcm 13 bits", 1, {2, 13, 11025}, {2, 16, 11025}, {2, 16, 11025}},
    {"pcm 24 bits", 1, {2, 24, 11025}, {2, 8, 11025}, {2, 16, 11025}},
    {"pcm 32 bits", 1, {2, 32, 11025}, {2, 16, 11025}, {2, 16, 11025}},
    // Narrow PCM is never mixed or resampled at 8 bits before stage 2.
    {"u8 stereo 11025 to 1/16/44100", 1, {2, 8, 11025}, {1, 16, 44100}, {2, 8, 11025}},
    {"u8 stereo 48000 to 1/16/22050", 1, {2, 8, 48000}, {1, 16, 22050}, {2, 8, 48000}},
    {"u8 stereo 48000 to 1/8/22050", 1, {2, 8, 48000}, {1, 8, 22050}, {2, 8, 48000}},
    // Wide PCM: fewer channels and a lower rate at 16 bits, whatever bits are asked.
    {"pcm16 5.1 to stereo", 1, {6, 16, 48000}, {2, 16, 48000}, {2, 16, 48000}},
    {"pcm16 lower rate, 8 bits", 1, {2, 16, 48000}, {2, 8, 44100}, {2, 16, 44100}},
    {"pcm16 both", 1, {6, 16, 48000}, {1, 8, 8000}, {1, 16, 8000}},
    {"pcm16 more channels, higher rate", 1, {1, 16, 11025}, {2, 16, 44100}, {1, 16, 11025}},
    {"pcm16 channels cut to 16 bits", 1, {2, 16, 44100}, {0x10001, 16, 44100}, {1, 16, 44100}},
    {"pcm16 nothing asked for", 1, {2, 16, 44100}, {0, 16, 0}, {2, 16, 44100}},
    {"pcm16 negative rate", 1, {2, 16, 44100}, {2, 16, -1}, {2, 16, 44100}},
    // Compressed audio: the request, at 8 bits where 8 are asked for; what
    // it stores in wBitsPerSample plays no part.
    {"mp3 to 2/16/48000", kMp3, {2, 0, 44100}, {2, 16, 48000}, {2, 16, 48000}},
    {"mp3 to 1/8/22050", kMp3, {2, 0, 44100}, {1, 8, 22050}, {1, 8, 22050}},
    {"mp3 mono to stereo", kMp3, {1, 0, 44100}, {2, 16, 44100}, {2, 16, 44100}},
    {"ac3 5.1 to 2/8/48000", kAc3, {6, 16, 48000}, {2, 8, 48000}, {2, 8, 48000}},
    {"ima adpcm 4 bits to 16", kImaAdpcm, {1, 4, 22050}, {1, 16, 22050}, {1, 16, 22050}},
    {"a-law to 2/8/48000", kALaw, {2, 8, 48000}, {2, 8, 48000}, {2, 8, 48000}},
    {"float 32 bits", kFloat, {2, 32, 44100}, {2, 16, 44100}, {2, 16, 44100}},
    {"compressed, 24 bits asked for", kMp3, {2, 0, 44100}, {2, 24, 44100}, {2, 16, 44100}},
    {"compressed, channels cut", kAc3, {6, 16, 48000}, {0x10002, 16, 48000}, {2, 16, 48000}},
    {"compressed, nothing asked for", kAc3, {6, 16, 48000}, {0, 16, 0}, {6, 16, 48000}},
    {"compressed, negative rate", kMp3, {2, 0, 44100}, {2, 16, -1}, {2, 16, 44100}},
};

WAVEFORMATEX SourceFormat(const Stage1Case& c) {
    return test::MakeFormat(c.tag, static_cast<WORD>(c.source.channels),
                            static_cast<DWORD>(c.source.rate), static_cast<WORD>(c.source.bits), 99,
                            12345);
}

class Stage1Targets : public ::testing::TestWithParam<Stage1Case> {};

TEST_P(Stage1Targets, FollowThePrecisionRule) {
    const Stage1Case& c = GetParam();
    const auto target =
        Stage1Target(SourceFormat(c), c.request.channels, c.request.bits, c.request.rate);
    EXPECT_EQ(target.wFormatTag, 1);
    EXPECT_EQ(target.nChannels, c.target.channels);
    EXPECT_EQ(target.wBitsPerSample, c.target.bits);
    EXPECT_EQ(target.nSamplesPerSec, static_cast<DWORD>(c.target.rate));
    EXPECT_EQ(target.nBlockAlign, c.target.channels * c.target.bits / 8);
    EXPECT_EQ(target.nAvgBytesPerSec, target.nBlockAlign * target.nSamplesPerSec);
    EXPECT_EQ(target.cbSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, Stage1Targets, ::testing::ValuesIn(kStage1Cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Whatever the source, the first stage is never larger than the larger of
// the source's PCM and the result, so it cannot fail where the result fits.
TEST(Stage1Target, IsNoLargerThanTheSourceOrTheResult) {
    for (const Stage1Case& c : kStage1Cases) {
        const Cbr& r = c.request;
        if (r.channels <= 0 || r.channels > 2 || r.rate <= 0 || (r.bits != 8 && r.bits != 16) ||
            c.source.bits == 0)
            continue;
        SCOPED_TRACE(c.name);
        const auto target = Stage1Target(SourceFormat(c), r.channels, r.bits, r.rate);
        const auto bytesPerSec = [](const Cbr& f) {
            return std::int64_t{f.channels} * ((f.bits + 7) / 8) * f.rate;
        };
        const std::int64_t sourceBytesPerSec = c.tag == 1 ? bytesPerSec(c.source) : 0;
        EXPECT_LE(std::int64_t{target.nAvgBytesPerSec},
                  std::max(sourceBytesPerSec, bytesPerSec(r)));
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
