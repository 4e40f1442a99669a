// How good a conversion is, by class of request: ExtractWave on real AVI files
// against the ffmpeg command line resampling with soxr at 28 bits of
// precision to 16 bits, and the rounding of every road to 8 bits on a ramp.
// Where the result could be quantised more coarsely than the request keeps
// (8-bit noise in a 16-bit result) or rounded short (half a step low), the
// figures fall far below these thresholds.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "tests/codec/signal_match.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

std::string Name(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Channels, bits and rate, in the order of a request ("2/16/44100").
struct Cbr {
    int channels;
    int bits;
    int rate;
};

// The samples of `avi` as ExtractWave gives them for `request`.
WaveFile Extracted(const std::filesystem::path& avi, const Cbr& request) {
    TempDir temp;
    const auto output = temp / "out.wav";
    EXPECT_EQ(ExtractWave(avi.string(), output.string(), 32738, request.channels, request.bits,
                          request.rate),
              1)
        << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
    std::string why;
    auto wave = ReadWaveFile(output, &why);
    EXPECT_TRUE(wave) << why;
    return wave ? *wave : WaveFile{};
}

// Two seconds of a tone of its own on each channel at -10 dBFS.
std::string Tones(int channels, int rate) {
    std::string exprs;
    for (int channel = 0; channel < channels; ++channel)
        exprs += (channel ? "|" : "") + std::string("0.3*sin(2*PI*") +
                 std::to_string(440 + 220 * channel) + "*t)";
    const char* layout = channels == 1 ? "mono" : channels == 2 ? "stereo" : "5.1";
    return "-f lavfi -i \"aevalsrc=" + exprs + ":s=" + std::to_string(rate) + ":d=2:c=" + layout +
           "\"";
}

struct QualityCase {
    const char* name;
    int sourceChannels;
    int sourceRate;
    const char* encode;  // ffmpeg output options that give the AVI's audio
    Cbr request;
    double minSnrDb;
};

void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.name; }

class ConvertsAsWellAsSoxr : public ::testing::TestWithParam<QualityCase> {};

TEST_P(ConvertsAsWellAsSoxr, WorstChannelSnr) {
    const QualityCase& c = GetParam();
    const Cbr& r = c.request;
    const std::string base = "quality-" + Name(c.name);
    const auto avi =
        MakeFixture(base + ".avi", Tones(c.sourceChannels, c.sourceRate) + " " + c.encode);
    const auto reference = MakeFixture(
        base + "-soxr28.wav",
        "-i " + ShellQuote(avi.string()) + " -vn -af aresample=resampler=soxr:precision=28 -ac " +
            std::to_string(r.channels) + " -ar " + std::to_string(r.rate) + " -c:a pcm_s16le");
    std::string why;
    const auto expected = ReadAnyWaveFile(reference, &why);
    ASSERT_TRUE(expected) << why;
    const WaveFile got = Extracted(avi, r);

    const auto wanted = Deinterleave(expected->data, r.channels, 16);
    const auto ours = Deinterleave(got.data, r.channels, r.bits);
    std::vector<ChannelMatch> matches;
    for (int channel = 0; channel < r.channels; ++channel) {
        const auto& reference = wanted[static_cast<std::size_t>(channel)];
        // The middle 60 %, within 5 ms.
        matches.push_back(BestMatch(reference, ours[static_cast<std::size_t>(channel)],
                                    r.rate / 200, static_cast<int>(reference.size() / 5)));
    }
    for (const ChannelMatch& match : matches)
        EXPECT_GE(match.snrDb, c.minSnrDb) << DescribeMatches(matches);
}

// A perfect 16-bit result of these tones scores about 85 dB against the
// 16-bit reference, a perfect 8-bit one about 39 dB (36 when two channels
// are mixed into one at half their level); 8-bit noise in a 16-bit result
// gives some 39 dB, and a rounding half a step short 6 dB less than a
// perfect one.
const QualityCase kQualityCases[] = {
    {"u8 stereo 11025 to 1/16/44100", 2, 11025, "-c:a pcm_u8", {1, 16, 44100}, 75},
    {"u8 stereo 48000 to 1/16/22050", 2, 48000, "-c:a pcm_u8", {1, 16, 22050}, 75},
    {"u8 stereo 48000 to 2/16/22050", 2, 48000, "-c:a pcm_u8", {2, 16, 22050}, 75},
    {"u8 stereo 48000 to 1/8/22050", 2, 48000, "-c:a pcm_u8", {1, 8, 22050}, 34},
    {"u8 mono 22050 to 2/16/44100", 1, 22050, "-c:a pcm_u8", {2, 16, 44100}, 75},
    {"s16 stereo 44100 to 1/8/22050", 2, 44100, "-c:a pcm_s16le", {1, 8, 22050}, 34},
    {"s16 stereo 44100 to 2/8/44100", 2, 44100, "-c:a pcm_s16le", {2, 8, 44100}, 37},
    {"s16 stereo 44100 to 2/16/48000", 2, 44100, "-c:a pcm_s16le", {2, 16, 48000}, 75},
    {"s16 mono 8000 to 1/16/44100", 1, 8000, "-c:a pcm_s16le", {1, 16, 44100}, 75},
    {"s16 5.1 48000 to 2/16/44100", 6, 48000, "-c:a pcm_s16le", {2, 16, 44100}, 75},
    {"s24 stereo 48000 to 1/8/48000", 2, 48000, "-c:a pcm_s24le", {1, 8, 48000}, 34},
    {"mp3 to 2/8/22050", 2, 44100, "-c:a libmp3lame -b:a 192k", {2, 8, 22050}, 37},
    {"mp3 to 2/16/48000", 2, 44100, "-c:a libmp3lame -b:a 192k", {2, 16, 48000}, 75},
};

INSTANTIATE_TEST_SUITE_P(Requests, ConvertsAsWellAsSoxr, ::testing::ValuesIn(kQualityCases),
                         [](const auto& info) { return Name(info.param.name); });

struct RampCase {
    const char* name;
    const char* encode;
    Cbr request;  // from stereo at 22050 a second
};

void PrintTo(const RampCase& c, std::ostream* out) { *out << c.name; }

class RoundsToTheNearestStep : public ::testing::TestWithParam<RampCase> {};

// Ten seconds of a ramp from -0.9 to +0.9 of full scale on both channels: in
// the middle 60 % of an 8-bit result, the mean error against the ramp itself
// is within 0.02 of a step (dropping the low bits gives -0.5).
TEST_P(RoundsToTheNearestStep, OnARamp) {
    const RampCase& c = GetParam();
    constexpr double kSeconds = 10;
    const auto avi = MakeFixture(
        "quality-ramp-" + Name(c.name) + ".avi",
        "-f lavfi -i \"aevalsrc=-0.9+0.18*t|-0.9+0.18*t:s=22050:d=10\" " + std::string(c.encode));
    const WaveFile got = Extracted(avi, c.request);
    const auto ours = Deinterleave(got.data, c.request.channels, 8);
    for (const auto& channel : ours) {
        const std::size_t frames = channel.size();
        ASSERT_GT(frames, c.request.rate * kSeconds * 0.99);
        double error = 0;
        const std::size_t first = frames / 5, last = frames - frames / 5;
        for (std::size_t i = first; i < last; ++i) {
            const double ramp = -0.9 + 1.8 * (static_cast<double>(i) / c.request.rate) / kSeconds;
            error += (channel[i] - ramp) * 128;
        }
        EXPECT_NEAR(error / static_cast<double>(last - first), 0, 0.02);
    }
}

const RampCase kRampCases[] = {
    {"16 bits to 8", "-c:a pcm_s16le", {2, 8, 22050}},
    {"16 bits to 8, mixed", "-c:a pcm_s16le", {1, 8, 22050}},
    {"16 bits to 8, resampled", "-c:a pcm_s16le", {2, 8, 8000}},
    {"24 bits to 8", "-c:a pcm_s24le", {2, 8, 22050}},
    {"float to 8", "-c:a pcm_f32le", {2, 8, 22050}},
    {"a-law to 8", "-c:a pcm_alaw", {2, 8, 22050}},
};

INSTANTIATE_TEST_SUITE_P(Roads, RoundsToTheNearestStep, ::testing::ValuesIn(kRampCases),
                         [](const auto& info) { return Name(info.param.name); });

}  // namespace
}  // namespace vexlo::test
