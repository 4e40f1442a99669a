// ExtractWave on AVI files that the ffmpeg command line writes, one for each
// audio format the conversion services decode, against ffmpeg's own decoding
// of the same file to the same PCM format: the header exactly, the length to
// within a few milliseconds, and the sound per channel (the channels carry
// different tones, so a swap, a lost channel, a wrong rate or byte order
// shows as a poor match). Vorbis, whose packets only the AVI chunks delimit,
// also to the bit, and cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/codec/signal_match.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

struct FormatCase {
    const char* name;
    int sourceChannels;
    int sourceRate;
    const char* encode;  // ffmpeg output options that give the AVI's audio
    int channels;        // the request
    int bitsPerSample;
    int samplesPerSec;
    double minSnrDb;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

std::string Name(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// 1.5 seconds with a tone of its own on each channel: 440, 660, 880 Hz...
std::string ToneInput(int channels, int rate) {
    std::string inputs;
    std::string merge;
    for (int channel = 0; channel < channels; ++channel) {
        inputs += " -f lavfi -i sine=frequency=" + std::to_string(440 + 220 * channel) +
                  ":sample_rate=" + std::to_string(rate) + ":duration=1.5";
        merge += "[" + std::to_string(channel) + ":a]";
    }
    if (channels == 1) return inputs;
    return inputs + " -filter_complex \"" + merge + "amerge=inputs=" + std::to_string(channels) +
           "\"";
}

class ExtractsLikeFfmpeg : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ExtractsLikeFfmpeg, HeaderLengthAndSound) {
    const FormatCase& c = GetParam();
    const std::string base = "conversion-" + Name(c.name);
    const auto avi =
        MakeFixture(base + ".avi", ToneInput(c.sourceChannels, c.sourceRate) + " " + c.encode);
    const auto reference =
        MakeFixture(base + "-" + PcmReferenceName(c.bitsPerSample) + ".wav",
                    "-i " + ShellQuote(avi.string()) + " -vn" +
                        PcmReferenceOptions(c.channels, c.samplesPerSec, c.bitsPerSample));

    TempDir temp;
    const auto output = temp / "out.wav";
    ASSERT_EQ(ExtractWave(avi.string(), output.string(), 32738, c.channels, c.bitsPerSample,
                          c.samplesPerSec),
              1)
        << (LastPlatformError() ? Describe(*LastPlatformError()) : "");

    std::string why;
    const auto got = ReadWaveFile(output, &why);
    ASSERT_TRUE(got) << why;
    const auto expected = ReadAnyWaveFile(reference, &why);
    ASSERT_TRUE(expected) << why;

    const int blockAlign = c.channels * c.bitsPerSample / 8;
    EXPECT_EQ(got->formatTag, 1);
    EXPECT_EQ(got->channels, c.channels);
    EXPECT_EQ(got->samplesPerSec, static_cast<std::uint32_t>(c.samplesPerSec));
    EXPECT_EQ(got->avgBytesPerSec, static_cast<std::uint32_t>(blockAlign * c.samplesPerSec));
    EXPECT_EQ(got->blockAlign, blockAlign);
    EXPECT_EQ(got->bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(got->dataSize, got->data.size());
    EXPECT_EQ(got->dataSize % static_cast<std::uint32_t>(blockAlign), 0u);
    EXPECT_EQ(got->riffSize, got->dataSize + 36);

    const long gotFrames = static_cast<long>(got->data.size()) / blockAlign;
    const long expectedFrames = static_cast<long>(expected->data.size()) / blockAlign;
    const long toleranceFrames = c.samplesPerSec * 3 / 1000;  // 3 ms
    EXPECT_LE(std::labs(gotFrames - expectedFrames), toleranceFrames)
        << "got " << gotFrames << " frames, ffmpeg " << expectedFrames;

    const auto matches = MatchChannels(expected->data, got->data, c.channels, c.bitsPerSample,
                                       toleranceFrames, c.samplesPerSec / 50);
    for (const ChannelMatch& match : matches) {
        EXPECT_GE(match.snrDb, c.minSnrDb) << DescribeMatches(matches);
        EXPECT_LE(std::abs(match.lagFrames), toleranceFrames) << DescribeMatches(matches);
    }
}

// The thresholds sit far above what a wrong conversion reaches (silence
// gives 0 dB, swapped channels about -3 dB) and below the differences of two
// good resamplers. Where no resampling is involved, ffmpeg decodes with the
// same decoders and the results agree almost to the bit. At 8 bits the
// tones (-18 dBFS) are only some 16 steps high, and rounding a float sample
// and truncating a 16-bit one differ by half a step: about 24 dB.
const FormatCase kFormats[] = {
    {"PCM 8-bit stereo 22050 to 16-bit 44100", 2, 22050, "-c:a pcm_u8", 2, 16, 44100, 35},
    {"PCM 16-bit stereo to 8-bit mono 22050", 2, 44100, "-c:a pcm_s16le", 1, 8, 22050, 18},
    {"PCM 24-bit", 2, 48000, "-c:a pcm_s24le", 2, 16, 48000, 60},
    {"PCM 32-bit to 44100", 2, 48000, "-c:a pcm_s32le", 2, 16, 44100, 40},
    {"float", 2, 44100, "-c:a pcm_f32le", 2, 16, 44100, 60},
    {"extensible PCM 6 channels to stereo", 6, 48000, "-c:a pcm_s16le", 2, 16, 44100, 40},
    {"mu-law", 1, 8000, "-c:a pcm_mulaw", 1, 16, 8000, 60},
    {"A-law to stereo 44100", 2, 8000, "-c:a pcm_alaw", 2, 16, 44100, 35},
    {"MS ADPCM", 2, 22050, "-c:a adpcm_ms", 2, 16, 22050, 60},
    {"IMA ADPCM", 2, 44100, "-c:a adpcm_ima_wav", 2, 16, 44100, 60},
    {"GSM 6.10", 1, 8000, "-c:a libgsm_ms", 1, 16, 8000, 60},
    {"MP2 48000 to 44100", 2, 48000, "-c:a mp2 -b:a 192k", 2, 16, 44100, 35},
    {"MP3 CBR", 2, 44100, "-c:a libmp3lame -b:a 128k", 2, 16, 44100, 60},
    {"MP3 VBR to 8-bit", 2, 44100, "-c:a libmp3lame -q:a 4", 2, 8, 44100, 18},
    {"AC-3 stereo", 2, 48000, "-c:a ac3 -b:a 192k", 2, 16, 48000, 60},
    {"AC-3 5.1 to stereo 44100", 6, 48000, "-c:a ac3 -b:a 384k", 2, 16, 44100, 35},
    {"DTS", 2, 48000, "-strict -2 -c:a dca -b:a 768k", 2, 16, 48000, 60},
    {"AAC", 2, 44100, "-c:a aac -b:a 128k", 2, 16, 44100, 60},
    // Tags the decoder choice finds in libavformat's table of RIFF tags.
    {"WMA v1", 2, 44100, "-c:a wmav1 -b:a 128k", 2, 16, 44100, 60},
    {"WMA v2 to mono 22050", 2, 44100, "-c:a wmav2 -b:a 128k", 1, 16, 22050, 35},
    {"FLAC", 2, 44100, "-c:a flac", 2, 16, 44100, 90},
    {"Vorbis 5.1 to stereo 44100", 6, 48000, "-c:a libvorbis", 2, 16, 44100, 35},
    {"Vorbis to 8-bit mono 22050", 2, 44100, "-c:a libvorbis", 1, 8, 22050, 18},
};

INSTANTIATE_TEST_SUITE_P(Formats, ExtractsLikeFfmpeg, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return Name(info.param.name); });

// Vorbis comes to the decoder packet by packet, each as its AVI chunk held
// it, and the decoder is the one ffmpeg uses: at the source's own channels
// and rate, only the float samples rounded to 16 bits, the result is
// ffmpeg's to the bit, and as long (the length that the converting stream
// settles before it is read is the count of what the decoder gives). Five
// channels and more, or a rate over 48000, come in an extensible record.
TEST(VorbisInAvi, ExtractsAsFfmpegDecodesItToTheBit) {
    const std::pair<int, int> layouts[] = {{1, 22050}, {2, 44100}, {6, 48000}};
    for (const auto& [channels, rate] : layouts) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz");
        const std::string base =
            "conversion-vorbis-" + std::to_string(channels) + "-" + std::to_string(rate);
        const auto avi = MakeFixture(base + ".avi", ToneInput(channels, rate) + " -c:a libvorbis");
        const auto reference = MakeFixture(base + "-reference.wav",
                                           "-i " + ShellQuote(avi.string()) + " -c:a pcm_s16le");
        TempDir temp;
        const auto output = temp / "out.wav";
        ASSERT_EQ(ExtractWave(avi.string(), output.string(), 0, channels, 16, rate), 1)
            << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
        const auto got = ReadWaveFile(output);
        const auto expected = ReadAnyWaveFile(reference);
        ASSERT_TRUE(got && expected);
        ASSERT_EQ(got->data.size(), expected->data.size());
        EXPECT_TRUE(got->data == expected->data);
    }
}

// A file cut off inside an audio chunk: the chunk's bytes that are there
// reach the decoder as one packet, which it decodes or drops as damage; the
// audio before is as the whole file gives it, and the warnings say where
// the file ends.
TEST(VorbisInAvi, ACutOffFileGivesTheAudioBeforeTheCut) {
    const auto avi =
        MakeFixture("conversion-vorbis-cut-source.avi", ToneInput(2, 44100) + " -c:a libvorbis");
    Bytes bytes = ReadFileBytes(avi);
    std::vector<LocatedChunk> audioChunks;
    for (const LocatedChunk& chunk : ListChunks(bytes))
        if (chunk.id == "00wb" && chunk.size > 16) audioChunks.push_back(chunk);
    ASSERT_GT(audioChunks.size(), 20u);
    const LocatedChunk& cutChunk = audioChunks[audioChunks.size() * 3 / 5];
    bytes.resize(cutChunk.offset + 8 + cutChunk.size / 2);
    TempDir temp;
    const auto cut = temp / "cut.avi";
    WriteFileBytes(cut, bytes);

    const auto whole = temp / "whole.wav";
    const auto fromCut = temp / "from-cut.wav";
    ASSERT_EQ(ExtractWave(avi.string(), whole.string(), 0, 2, 16, 44100), 1);
    (void)TakePlatformWarnings();
    ASSERT_EQ(ExtractWave(cut.string(), fromCut.string(), 0, 2, 16, 44100), 1)
        << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
    const std::vector<std::string> warnings = TakePlatformWarnings();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& warning) {
        return warning.find("the audio chunk at byte") != std::string::npos;
    })) << ::testing::PrintToString(warnings);

    const auto expected = ReadWaveFile(whole);
    const auto got = ReadWaveFile(fromCut);
    ASSERT_TRUE(expected && got);
    const std::size_t beforeTheCut = expected->data.size() / 2;
    ASSERT_GT(got->data.size(), beforeTheCut);
    ASSERT_LT(got->data.size(), expected->data.size() * 7 / 10);
    EXPECT_TRUE(std::equal(expected->data.begin(),
                           expected->data.begin() + static_cast<std::ptrdiff_t>(beforeTheCut),
                           got->data.begin()));
}

}  // namespace
}  // namespace vexlo::test
