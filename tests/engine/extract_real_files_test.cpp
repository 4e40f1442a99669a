// ExtractWave with the real AVI services on files made by the ffmpeg command
// line: PCM in the requested format comes out byte for byte, the engine's
// two message boxes appear where they should, and the look ahead before the
// work knows the stages and the size of the file the work writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "tests/engine/engine_test_helpers.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

// Ends in an open "sample_rate=", so the caller must append the rate directly after it, before
// other options.
constexpr char kVideoThenAudio[] =
    "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:duration=2:sample_rate=";

struct PcmCase {
    const char* name;
    const char* codec;      // ffmpeg's PCM encoder
    const char* rawFormat;  // ffmpeg's raw muxer for the same samples
    int channels;
    int bits;
    int rate;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the case
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const PcmCase& c, std::ostream* out) { *out << c.name; }

class PcmPassThrough : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmPassThrough, DataIsTheStreamsBytesUnchanged) {
    const auto& c = GetParam();
    const std::string rate = std::to_string(c.rate);
    // The two -map options put the video stream ahead of the audio stream, so the extraction only
    // works if the audio is picked by its type and not by being first in the file.
    const auto avi =
        MakeFixture(std::string("pass-") + c.name + ".avi",
                    std::string(kVideoThenAudio) + rate + " -map 0:v -map 1:a -c:v mpeg4 -c:a " +
                        c.codec + " -ac " + std::to_string(c.channels));
    // The expected samples are copied out of the finished AVI with no second encoding, and the raw
    // muxer adds no header, so the file can be compared whole with the WAVE data.
    const auto raw =
        MakeFixture(std::string("pass-") + c.name + ".raw",
                    "-i " + ShellQuote(avi.string()) + " -map 0:a -c:a copy -f " + c.rawFormat);
    TempDir dir;
    const auto out = dir / "out.wav";
    MessageBoxRecorder boxes;
    // The request repeats the stored channels, bits and rate, which is what lets the samples pass
    // through without a conversion.
    ASSERT_EQ(ExtractWave(avi.string(), out.string(), 32768, c.channels, c.bits, c.rate), 1);
    EXPECT_TRUE(boxes.boxes.empty());

    const auto wave = ReadWaveFile(out);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->formatTag, 1);
    EXPECT_EQ(wave->channels, c.channels);
    EXPECT_EQ(wave->samplesPerSec, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(wave->bitsPerSample, c.bits);
    // For example 2 channels of 16 bits give 4 bytes, and 1 channel of 8 bits gives 1.
    EXPECT_EQ(wave->blockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(wave->data, ReadFileBytes(raw));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PcmPassThrough,
    ::testing::Values(PcmCase{"s16-stereo-44100", "pcm_s16le", "s16le", 2, 16, 44100},
                      PcmCase{"u8-mono-22050", "pcm_u8", "u8", 1, 8, 22050},
                      PcmCase{"s16-mono-8000", "pcm_s16le", "s16le", 1, 16, 8000}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in these names, so "u8-mono-22050"
        // becomes "u8_mono_22050".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(ExtractWaveInputs, UnopenableInputsShowTheFirstBoxAndKeepTheOutput) {
    TempDir dir;
    WriteFileBytes(dir / "not-avi.avi", std::vector<unsigned char>(4096, 'x'));
    const auto videoOnly = MakeFixture(
        "video-only.avi", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg4");
    // Three ways to have no audio stream: no file at all, 4096 bytes that are not an AVI, and a
    // well-formed AVI holding only video.
    const std::filesystem::path inputs[] = {dir / "missing.avi", dir / "not-avi.avi", videoOnly};
    const auto out = dir / "keep.wav";
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.string());
        // Written anew for each input, so that damage done in one round cannot carry over into the
        // next.
        WriteFileBytes(out, {'o', 'l', 'd'});
        // Lives for one round only, which is why exactly one box is expected each time.
        MessageBoxRecorder boxes;
        EXPECT_EQ(ExtractWave(input.string(), out.string(), 0, 1, 8, 22050), 0);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kAviOpenFailedText);
        EXPECT_EQ(boxes.boxes[0].caption, "エラー");
        EXPECT_EQ(ReadFileBytes(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
    }
}

TEST(ExtractWaveInputs, OutputNamingTheInputFailsAndKeepsTheInput) {
    const auto fixture =
        MakeFixture("self.avi", "-f lavfi -i sine=duration=1:sample_rate=22050 -c:a pcm_u8");
    TempDir dir;
    const auto input = dir / "in.avi";
    // Works on a copy, because a run that did write over its input would otherwise ruin the
    // fixture itself.
    std::filesystem::copy_file(fixture, input);
    // The link names the same file by another path, so comparing the two path strings would not be
    // enough to notice the clash.
    std::filesystem::create_symlink(input, dir / "alias.wav");
    const auto before = ReadFileBytes(input);
    for (const auto& output : {input, dir / "alias.wav"}) {
        MessageBoxRecorder boxes;
        EXPECT_EQ(ExtractWave(input.string(), output.string(), 0, 1, 8, 22050), 0);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kOutputOpenFailedText);
    }
    // Checked after both attempts, so neither the direct name nor the link may have changed a
    // byte.
    EXPECT_EQ(ReadFileBytes(input), before);
}

struct LookAheadCase {
    const char* name;
    const char* audio;  // ffmpeg's options for the audio track
    int channels;
    int bits;
    int rate;
    // How many conversions the plan should announce; 0 means the stored samples are taken as they
    // are.
    int stages;
};

void PrintTo(const LookAheadCase& c, std::ostream* out) { *out << c.name; }

class LookAhead : public ::testing::TestWithParam<LookAheadCase> {};

// The plan's size is that of the file written, to the byte, for every road
// through the stages; the work's count of frames agrees; and the look ahead
// leaves the thread's last error and warnings as they were.
TEST_P(LookAhead, KnowsTheStagesAndTheSizeOfTheFileWritten) {
    const auto& c = GetParam();
    const auto avi = MakeFixture(std::string("look-ahead-") + c.name + ".avi",
                                 "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 "
                                 "-f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 "
                                 "-map 0:v -map 1:a -c:v mpeg4 " +
                                     std::string(c.audio));
    TempDir dir;
    const auto out = dir / "out.wav";
    const ExtractRequest request{avi.string(), out.string(), 0, c.channels, c.bits, c.rate};
    // Both records are filled beforehand, so a look ahead that cleared them shows up just as one
    // that added to them does.
    SetLastPlatformError({ErrorCategory::Io, std::nullopt, "an earlier failure"});
    AddPlatformWarning("an earlier warning");
    // Both look ahead calls come before the records are checked, so the checks below cover the two
    // together.
    EXPECT_TRUE(engine::AudioStreamOpens(avi.string()));
    const std::optional<engine::WaveFilePlan> plan = engine::PlanWaveFile(request);
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->message, "an earlier failure");
    // The whole list is compared: the earlier warning must still be there, and nothing may have
    // joined it.
    EXPECT_EQ(TakePlatformWarnings(), std::vector<std::string>{"an earlier warning"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->stages, c.stages);

    // Runs after the plan was made, so the forecast cannot have been read off the finished file.
    ASSERT_EQ(ExtractWave(avi.string(), out.string(), 0, c.channels, c.bits, c.rate), 1);
    EXPECT_EQ(plan->fileBytes, std::filesystem::file_size(out));
    // The file is a 44-byte header and then whole frames. A frame is 4 bytes for 16-bit stereo and
    // 1 byte for 8-bit mono, so 44 + 4000 bytes would be 1000 stereo frames.
    EXPECT_EQ(engine::WrittenFrames(),
              (std::filesystem::file_size(out) - 44) / (c.channels * c.bits / 8));
}

// PCM already in the requested format needs no stage, and a new rate alone takes one. Changing
// channels and bits as well takes two, whether narrowing from 2/16 to 1/8 or widening from 1/8 to
// 2/16. The compressed tracks take a single stage, even from six channels down to 8-bit mono.
INSTANTIATE_TEST_SUITE_P(
    Roads, LookAhead,
    ::testing::Values(LookAheadCase{"pcm_as_it_is", "-c:a pcm_s16le -ac 2", 2, 16, 48000, 0},
                      LookAheadCase{"pcm_one_stage", "-c:a pcm_s16le -ac 2", 2, 16, 44100, 1},
                      LookAheadCase{"pcm_two_stages", "-c:a pcm_s16le -ac 2", 1, 8, 22050, 2},
                      LookAheadCase{"narrow_pcm_two_stages", "-c:a pcm_u8 -ac 1", 2, 16, 44100, 2},
                      LookAheadCase{"mp3", "-c:a libmp3lame -ac 2 -b:a 128k", 2, 16, 44100, 1},
                      LookAheadCase{"ac3_5_1", "-c:a ac3 -ac 6 -b:a 384k", 1, 8, 11025, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LookAheadInputs, AStreamThatDoesNotOpenHasNoPlan) {
    TempDir dir;
    WriteFileBytes(dir / "not-avi.avi", std::vector<unsigned char>(4096, 'x'));
    for (const auto& input : {dir / "missing.avi", dir / "not-avi.avi"}) {
        SCOPED_TRACE(input.string());
        MessageBoxRecorder boxes;
        // Starts from an empty record, so the null check at the end of the round proves that the
        // failed look ahead left no error behind, whatever an earlier test on this thread did.
        ClearLastPlatformError();
        EXPECT_FALSE(engine::AudioStreamOpens(input.string()));
        EXPECT_FALSE(
            engine::PlanWaveFile({input.string(), (dir / "o.wav").string(), 0, 1, 8, 22050}));
        // The same inputs make the real extraction show a box; looking ahead has to stay silent.
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(LastPlatformError(), nullptr);
    }
}

}  // namespace
}  // namespace vexlo::test
