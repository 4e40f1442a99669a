// The converting stream on WAVE images made from ffmpeg-written audio: exact
// sample format changes, conversions judged against the ffmpeg command
// line's own conversion of the same audio, the length contract, and sources
// it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avifile.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/converting_stream.h"
#include "platform/memory/global_memory.h"
#include "tests/codec/signal_match.h"
#include "tests/codec/wave_image.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/riff_builder.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

std::string LastError() {
    return LastPlatformError() ? Describe(*LastPlatformError()) : std::string("(no detail)");
}

// Two seconds of 440 Hz on the first channel, 660 Hz on the second (and
// higher tones on further channels), so that a swap or a lost channel shows.
std::string ToneInput(int channels, int rate, double seconds = 2.0) {
    std::string inputs;
    std::string merge;
    for (int channel = 0; channel < channels; ++channel) {
        inputs += " -f lavfi -i sine=frequency=" + std::to_string(440 + 220 * channel) +
                  ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
        merge += "[" + std::to_string(channel) + ":a]";
    }
    if (channels == 1) return inputs;
    return inputs + " -filter_complex \"" + merge + "amerge=inputs=" + std::to_string(channels) +
           "\"";
}

// The tests' Vorbis film (three seconds of stereo at 44100 Hz): its audio
// track open, with the track's stored format and its bytes as read.
struct VorbisTrack {
    StreamHandle track;
    Bytes format;
    Bytes data;
    std::string failure;
};

VorbisTrack OpenVorbisTrack() {
    VorbisTrack vorbis;
    const auto avi =
        MakeFixture("codec_vorbis_stereo_44100.avi", ToneInput(2, 44100, 3.0) + " -c:a libvorbis");
    PAVISTREAM raw = nullptr;
    if (AVIStreamOpenFromFileA(&raw, avi.c_str(), streamtypeAUDIO, 0, OF_SHARE_DENY_NONE,
                               nullptr) != AVIERR_OK) {
        vorbis.failure = LastError();
        return vorbis;
    }
    StreamHandle track(raw);
    LONG formatBytes = 0;
    if (track->ReadFormat(0, nullptr, &formatBytes) != AVIERR_OK || formatBytes <= 0) {
        vorbis.failure = "the track's format could not be read";
        return vorbis;
    }
    vorbis.format.resize(static_cast<std::size_t>(formatBytes));
    if (track->ReadFormat(0, vorbis.format.data(), &formatBytes) != AVIERR_OK) {
        vorbis.failure = "the track's format could not be read";
        return vorbis;
    }
    vorbis.data = ReadWhole(track.get());
    vorbis.track = std::move(track);
    return vorbis;
}

// The data chunk of a WAVE file that ffmpeg writes.
Bytes WaveData(const std::filesystem::path& path) {
    std::string why;
    const auto wave = ReadAnyWaveFile(path, &why);
    if (!wave) throw std::runtime_error(path.string() + ": " + why);
    return wave->data;
}

std::string Name(const std::string& text) {
    std::string name;
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

TEST(ConvertingStream, ChangesSampleWidthExactly) {
    const Bytes s16 = WaveData(
        MakeFixture("codec_tone_s16_2ch_44100.wav", ToneInput(2, 44100) + " -c:a pcm_s16le"));
    StreamHandle image = StreamFromImage(WaveImage(FormatRecord(1, 2, 44100, 4, 16), s16));
    ASSERT_TRUE(image);
    StreamHandle to8 = ConvertingStream(image.get(), 2, 44100, 8);
    ASSERT_TRUE(to8) << LastError();
    ASSERT_EQ(to8->Length(), static_cast<LONG>(s16.size() / 4));
    const Bytes u8 = ReadWhole(to8.get());
    ASSERT_EQ(u8.size(), s16.size() / 2);
    // To the nearest step, ties to even, clipped at the top.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < u8.size(); ++i) {
        const auto sample = static_cast<std::int16_t>(s16[2 * i] | s16[2 * i + 1] << 8);
        const long nearest = std::min(std::lrint(sample / 256.0), 127L) + 128;
        if (u8[i] != static_cast<unsigned char>(nearest)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);

    // And back: 8-bit unsigned to 16-bit signed, exactly (u - 128) * 256.
    StreamHandle image8 = StreamFromImage(WaveImage(FormatRecord(1, 2, 44100, 2, 8), u8));
    ASSERT_TRUE(image8);
    StreamHandle to16 = ConvertingStream(image8.get(), 2, 44100, 16);
    ASSERT_TRUE(to16) << LastError();
    const Bytes back = ReadWhole(to16.get());
    ASSERT_EQ(back.size(), s16.size());
    mismatches = 0;
    for (std::size_t i = 0; i < u8.size(); ++i) {
        const auto sample = static_cast<std::int16_t>(back[2 * i] | back[2 * i + 1] << 8);
        if (sample != (u8[i] - 128) * 256) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

// A source made by ffmpeg and the format record of the WAVE image we build
// from it.
struct SourceRecipe {
    int channels;
    int rate;
    std::string encode;  // ffmpeg output options for the source file
    bool rawStream;      // an elementary stream file, not a WAVE file
    std::uint16_t tag;
    std::uint16_t blockAlign;
    std::uint16_t bits;
    Bytes extra = {};  // the format's extra bytes
};

Bytes U16(std::uint16_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
}

const std::string kMp3Options = "-write_xing 0 -id3v2_version 0 -write_id3v1 0 -f mp3";
const SourceRecipe kPcm16Stereo44100{2, 44100, "-c:a pcm_s16le", false, 1, 4, 16};
const SourceRecipe kPcm16Mono8000{1, 8000, "-c:a pcm_s16le", false, 1, 2, 16};
const SourceRecipe kPcm16Stereo48000{2, 48000, "-c:a pcm_s16le", false, 1, 4, 16};
const SourceRecipe kPcm16Stereo32000{2, 32000, "-c:a pcm_s16le", false, 1, 4, 16};
const SourceRecipe kPcm16Surround48000{6, 48000, "-c:a pcm_s16le", false, 1, 12, 16};
const SourceRecipe kPcm24Stereo48000{2, 48000, "-c:a pcm_s24le", false, 1, 6, 24};
const SourceRecipe kFloatStereo44100{2, 44100, "-c:a pcm_f32le", false, 3, 8, 32};
const SourceRecipe kExtensibleSurround48000{
    6, 48000, "-c:a pcm_s16le", false, 0xFFFE, 12, 16, ExtensibleExtra(16, 0x60F, 1)};
const SourceRecipe kMp3Stereo44100{
    2, 44100, "-c:a libmp3lame -b:a 128k " + kMp3Options, true, 0x55, 1152, 0};
const SourceRecipe kMp3Stereo48000{
    2, 48000, "-c:a libmp3lame -b:a 128k " + kMp3Options, true, 0x55, 1152, 0};
const SourceRecipe kMp3Low48000{2,    48000, "-c:a libmp3lame -b:a 64k " + kMp3Options, true, 0x55,
                                1152, 0};
const SourceRecipe kMp2Stereo44100{2, 44100, "-c:a mp2 -b:a 192k -f mp2", true, 0x50, 1254, 0};
const SourceRecipe kAc3Surround48000{6, 48000, "-c:a ac3 -b:a 384k -f ac3", true, 0x2000, 3840, 16};
const SourceRecipe kAc3Stereo48000{2, 48000, "-c:a ac3 -b:a 192k -f ac3", true, 0x2000, 3840, 16};
const SourceRecipe kDtsStereo48000{2, 48000, "-strict -2 -c:a dca -f dts", true, 0x2001, 4096, 16};
const SourceRecipe kAdtsStereo44100{2, 44100, "-c:a aac -b:a 128k -f adts", true, 0xFF, 1, 16};
const SourceRecipe kAdtsStereo48000{2, 48000, "-c:a aac -b:a 96k -f adts", true, 0xFF, 1, 16};
const SourceRecipe kMsAdpcmStereo48000{2, 48000, "-c:a adpcm_ms", false, 2, 2048, 4, U16(2036)};
const SourceRecipe kImaAdpcmStereo48000{2, 48000,    "-c:a adpcm_ima_wav", false, 0x11, 2048,
                                        4, U16(2041)};

// The source file `name` (made once), and its audio bytes.
std::filesystem::path SourceFile(const std::string& name, const SourceRecipe& source,
                                 double seconds = 2.0) {
    return MakeFixture(name + (source.rawStream ? ".raw" : ".wav"),
                       ToneInput(source.channels, source.rate, seconds) + " " + source.encode);
}
Bytes SourceAudio(const std::filesystem::path& file, const SourceRecipe& source) {
    return source.rawStream ? ReadFileBytes(file) : WaveData(file);
}

// A stream over the WAVE image of `data` in the source's format.
StreamHandle SourceStream(const SourceRecipe& source, const Bytes& data) {
    return StreamFromImage(
        WaveImage(FormatRecord(source.tag, static_cast<std::uint16_t>(source.channels),
                               static_cast<std::uint32_t>(source.rate), source.blockAlign,
                               source.bits, source.extra),
                  data));
}

// Channels, bits and rate of a target, in the order of a request ("2/16/44100").
struct Cbr {
    int channels;
    int bits;
    int rate;
};

struct ConversionCase {
    const char* name;
    SourceRecipe source;
    Cbr target;
    double minSnrDb;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class ConvertsLikeFfmpeg : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertsLikeFfmpeg, SameLengthAndSound) {
    const ConversionCase& c = GetParam();
    const Cbr& t = c.target;
    const std::string base = "codec_" + Name(c.name);
    const auto source = SourceFile(base + "_source", c.source);
    const auto reference = MakeFixture(
        base + "_" + PcmReferenceName(t.bits) + ".wav",
        "-i " + ShellQuote(source.string()) + PcmReferenceOptions(t.channels, t.rate, t.bits));
    const Bytes expected = WaveData(reference);

    StreamHandle image = SourceStream(c.source, SourceAudio(source, c.source));
    ASSERT_TRUE(image) << LastError();
    StreamHandle converted =
        ConvertingStream(image.get(), static_cast<std::uint16_t>(t.channels),
                         static_cast<std::uint32_t>(t.rate), static_cast<std::uint16_t>(t.bits));
    ASSERT_TRUE(converted) << LastError();
    image.reset();  // the converting stream holds its own reference

    const int frameBytes = t.channels * t.bits / 8;
    const Bytes got = ReadWhole(converted.get());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(converted->Length()) * frameBytes);
    const long expectedFrames = static_cast<long>(expected.size() / frameBytes);
    const long gotFrames = static_cast<long>(got.size() / frameBytes);
    // Within a millisecond of ffmpeg's length (resamplers round the end differently).
    EXPECT_LE(std::labs(gotFrames - expectedFrames), t.rate / 1000 + 1)
        << "got " << gotFrames << " frames, ffmpeg " << expectedFrames;

    const auto matches =
        MatchChannels(expected, got, t.channels, t.bits, t.rate / 200, t.rate / 50);
    for (const ChannelMatch& match : matches) {
        EXPECT_GE(match.snrDb, c.minSnrDb) << DescribeMatches(matches);
        EXPECT_LE(std::abs(match.lagFrames), t.rate / 1000 + 1) << DescribeMatches(matches);
    }
}

const ConversionCase kConversions[] = {
    {"pcm16 stereo 44100 to 22050", kPcm16Stereo44100, {2, 16, 22050}, 40},
    {"pcm16 stereo to mono 8 bit", kPcm16Stereo44100, {1, 8, 44100}, 30},
    {"pcm16 mono 8000 to stereo 48000", kPcm16Mono8000, {2, 16, 48000}, 40},
    {"pcm24 to 16", kPcm24Stereo48000, {2, 16, 48000}, 60},
    {"float to 16", kFloatStereo44100, {2, 16, 44100}, 60},
    {"extensible 5.1 to stereo 44100", kExtensibleSurround48000, {2, 16, 44100}, 35},
    {"mp3 to pcm16", kMp3Stereo44100, {2, 16, 44100}, 40},
    {"mp2 to pcm16 mono 22050", kMp2Stereo44100, {1, 16, 22050}, 35},
    {"ac3 5.1 to 6 channels", kAc3Surround48000, {6, 16, 48000}, 35},
    {"ac3 stereo to 8 bit 32000", kAc3Stereo48000, {2, 8, 32000}, 30},
    {"adts aac to pcm16", kAdtsStereo44100, {2, 16, 44100}, 35},
    {"dts to pcm16", kDtsStereo48000, {2, 16, 48000}, 35},
};

INSTANTIATE_TEST_SUITE_P(Formats, ConvertsLikeFfmpeg, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return Name(info.param.name); });

TEST(ConvertingStream, ReadsInPiecesAndAgainFromTheStart) {
    const auto source = MakeFixture(
        "codec_mp3_pieces.mp3",
        ToneInput(2, 44100, 1.0) +
            " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -write_id3v1 0 -f mp3");
    StreamHandle image =
        StreamFromImage(WaveImage(FormatRecord(0x55, 2, 44100, 1152, 0), ReadFileBytes(source)));
    ASSERT_TRUE(image);
    StreamHandle converted = ConvertingStream(image.get(), 1, 22050, 16);
    ASSERT_TRUE(converted) << LastError();
    const Bytes whole = ReadWhole(converted.get());
    ASSERT_FALSE(whole.empty());

    // Again from the start, in pieces of odd sizes, with a jump forward.
    Bytes pieces(whole.size());
    LONG position = 0;
    LONG pieceFrames = 1;
    while (position < converted->Length()) {
        LONG bytesRead = 0;
        LONG samplesRead = 0;
        ASSERT_EQ(converted->Read(position, pieceFrames, pieces.data() + position * 2,
                                  static_cast<LONG>(pieces.size()) - position * 2, &bytesRead,
                                  &samplesRead),
                  AVIERR_OK)
            << LastError();
        ASSERT_GT(samplesRead, 0);
        position += samplesRead;
        pieceFrames = pieceFrames * 3 + 1;
    }
    EXPECT_EQ(pieces, whole);

    Bytes tail(200);
    LONG bytesRead = 0;
    ASSERT_EQ(converted->Read(5000, 100, tail.data(), 200, &bytesRead, nullptr), AVIERR_OK);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 10000));
    EXPECT_EQ(converted->Read(0, 1, tail.data(), 1, &bytesRead, nullptr), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(converted->Read(converted->Length() + 1, 1, nullptr, 0, &bytesRead, nullptr),
              AVIERR_BADPARAM);

    LONG formatBytes = 0;
    ASSERT_EQ(converted->ReadFormat(0, nullptr, &formatBytes), AVIERR_OK);
    ASSERT_EQ(formatBytes, 16);
    WAVEFORMATEX format{};
    ASSERT_EQ(converted->ReadFormat(0, &format, &formatBytes), AVIERR_OK);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_EQ(format.nSamplesPerSec, 22050u);
    EXPECT_EQ(format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(format.nBlockAlign, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
}

// A read of the whole stream is cut into pieces that threads convert apart
// (when the machine has more than one core and the track is long enough);
// any other read runs the conversion in one go. Both must give the same.
struct PiecesCase {
    const char* name;
    SourceRecipe source;
    int channels;  // of the 16-bit target
    int rate;
    double minSnrDb;  // 200: the same bytes (AC-3 decoding adds dither noise of its own)
};

void PrintTo(const PiecesCase& c, std::ostream* out) { *out << c.name; }

class WholeReadInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(WholeReadInPieces, MatchesOneRun) {
    const PiecesCase& c = GetParam();
    const auto source = SourceFile("codec_pieces_" + Name(c.name), c.source, 20.0);
    StreamHandle image = SourceStream(c.source, SourceAudio(source, c.source));
    ASSERT_TRUE(image) << LastError();
    StreamHandle converted = ConvertingStream(image.get(), static_cast<std::uint16_t>(c.channels),
                                              static_cast<std::uint32_t>(c.rate), 16);
    ASSERT_TRUE(converted) << LastError();
    const Bytes whole = ReadWhole(converted.get());

    // The same stream again in two reads, which run the conversion in one go.
    const LONG frameBytes = c.channels * 2;
    const LONG length = converted->Length();
    Bytes oneRun(whole.size());
    LONG bytesRead = 0;
    ASSERT_EQ(
        converted->Read(0, length / 2, oneRun.data(), length * frameBytes, &bytesRead, nullptr),
        AVIERR_OK);
    ASSERT_EQ(converted->Read(length / 2, length, oneRun.data() + bytesRead,
                              length * frameBytes - bytesRead, &bytesRead, nullptr),
              AVIERR_OK);
    // And backwards, a fifth at a time: every read goes back before the
    // pieces converted last, which are dropped and their buffers used again.
    Bytes backwards(whole.size());
    const LONG block = std::max<LONG>(length / 5, 1);
    for (LONG end = length; end > 0;) {
        const LONG start = std::max<LONG>(end - block, 0);
        ASSERT_EQ(converted->Read(start, end - start, backwards.data() + start * frameBytes,
                                  (end - start) * frameBytes, &bytesRead, nullptr),
                  AVIERR_OK)
            << LastError();
        end = start;
    }
    for (const Bytes* read : {&oneRun, &backwards}) {
        if (c.minSnrDb >= 200) {
            EXPECT_TRUE(whole == *read);
        } else {
            const auto matches = MatchChannels(*read, whole, c.channels, 16, 0, 0);
            for (const ChannelMatch& match : matches)
                EXPECT_GE(match.snrDb, c.minSnrDb) << DescribeMatches(matches);
        }
    }
}

const PiecesCase kPiecesCases[] = {
    {"mp3", kMp3Stereo44100, 2, 44100, 200},
    {"ac3 5.1", kAc3Surround48000, 6, 48000, 70},
    {"ac3 5.1 mixed and resampled", kAc3Surround48000, 2, 44100, 70},
    {"mp3 resampled", kMp3Stereo48000, 2, 44100, 70},
    {"pcm resampled", kPcm16Stereo48000, 2, 44100, 200},
    {"pcm 5.1 mixed and resampled", kPcm16Surround48000, 2, 22050, 90},
    {"pcm mixed", kPcm16Stereo32000, 1, 32000, 200},
};

INSTANTIATE_TEST_SUITE_P(Conversions, WholeReadInPieces, ::testing::ValuesIn(kPiecesCases),
                         [](const auto& info) { return Name(info.param.name); });

// Held by nothing but its converting stream (as the conversion stages leave
// it), an image's pages go back to the system while the track is read in
// pieces; the output is the same, and the stream cannot be read again.
TEST(ConvertingStream, GivesTheImageBackWhileReadingTheWholeTrack) {
    // Long enough to be cut into pieces.
    const auto source =
        MakeFixture("codec_release_pcm_60s.wav", ToneInput(2, 48000, 60.0) + " -c:a pcm_s16le");
    const Bytes image = WaveImage(FormatRecord(1, 2, 48000, 4, 16), WaveData(source));

    StreamHandle shared = StreamFromImage(image);
    ASSERT_TRUE(shared);
    StreamHandle kept = ConvertingStream(shared.get(), 2, 44100, 16);
    ASSERT_TRUE(kept);
    const Bytes expected = ReadWhole(kept.get());

    StreamHandle alone = StreamFromImage(image);
    ASSERT_TRUE(alone);
    StreamHandle converted = ConvertingStream(alone.get(), 2, 44100, 16);
    ASSERT_TRUE(converted);
    alone.reset();
    EXPECT_TRUE(ReadWhole(converted.get()) == expected);
    Bytes again(16);
    LONG bytesRead = 0;
    EXPECT_EQ(converted->Read(0, 4, again.data(), 16, &bytesRead, nullptr), AVIERR_FILEREAD);
}

// DTS and AC-3 of frames of one size are counted from their bytes: every
// frame's samples. Where a frame is of another size (half of one lost in the
// middle, half of one more at the end, so that the bytes are still whole
// frames), the frames after it are not where the size says: the parser
// counts them, and the frames the loss broke are not counted.
TEST(ConvertingStream, FramesOfOneSizeAreCountedFromTheBytesOnlyWhereEveryFrameHasIt) {
    struct Case {
        const char* name;
        SourceRecipe source;
        std::size_t frameBytes;  // 0: as the DTS header's FSIZE says
        LONG frameSamples;
    } cases[] = {
        {"dts", kDtsStereo48000, 0, 512},         // 16 blocks of 32, as ffmpeg's encoder writes
        {"ac3", kAc3Stereo48000, 192 * 4, 1536},  // 192 kbit/s at 48000 Hz
    };
    for (const Case& c : cases) {
        const Bytes whole =
            SourceAudio(SourceFile("codec_count_" + Name(c.name), c.source, 10.0), c.source);
        ASSERT_GT(whole.size(), 8u);
        const std::size_t frameBytes =
            c.frameBytes ? c.frameBytes
                         : ((std::size_t{whole[5]} & 0x03) << 12 | std::size_t{whole[6]} << 4 |
                            std::size_t{whole[7]} >> 4) +
                               1;
        ASSERT_EQ(whole.size() % frameBytes, 0u) << c.name;
        const auto frames = static_cast<LONG>(whole.size() / frameBytes);
        const auto cut = static_cast<long>(frameBytes * static_cast<std::size_t>(frames / 2) + 9);
        Bytes shifted(whole.begin(), whole.begin() + cut);
        shifted.insert(shifted.end(), whole.begin() + cut + static_cast<long>(frameBytes / 2),
                       whole.end());
        shifted.insert(shifted.end(), whole.end() - static_cast<long>(frameBytes - frameBytes / 2),
                       whole.end());
        ASSERT_EQ(shifted.size(), whole.size());
        for (const Bytes* data : {&whole, static_cast<const Bytes*>(&shifted)}) {
            SCOPED_TRACE(std::string(c.name) + (data == &whole ? ", whole" : ", shifted"));
            StreamHandle image = SourceStream(c.source, *data);
            ASSERT_TRUE(image);
            StreamHandle converted = ConvertingStream(image.get(), 2, 48000, 16);
            ASSERT_TRUE(converted) << LastError();
            if (data == &whole) {
                EXPECT_EQ(converted->Length(), frames * c.frameSamples);
            } else {
                // The broken frames are not counted; the ones around them are.
                EXPECT_LT(converted->Length(), frames * c.frameSamples);
                EXPECT_GE(converted->Length(), (frames - 2) * c.frameSamples);
            }
            EXPECT_EQ(ReadWhole(converted.get()).size(),
                      static_cast<std::size_t>(converted->Length()) * 4);
        }
    }
}

// Damaged compressed audio: a clean failure, or exactly Length() frames.
TEST(ConvertingStream, SurvivesDamagedData) {
    const std::pair<const char*, SourceRecipe> sources[] = {
        {"mp3", kMp3Low48000},
        {"ac3", kAc3Stereo48000},
        {"dts", kDtsStereo48000},
        {"adts", kAdtsStereo48000},
        {"ms adpcm", kMsAdpcmStereo48000},
        {"ima adpcm", kImaAdpcmStereo48000},
    };
    for (const auto& [name, source] : sources) {
        const Bytes good =
            SourceAudio(SourceFile("codec_damage_" + Name(name), source, 3.0), source);
        std::uint32_t seed = 12345;
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        std::vector<std::pair<std::string, Bytes>> damaged;
        damaged.emplace_back("truncated",
                             Bytes(good.begin(), good.begin() + good.size() * 3 / 5 + 7));
        Bytes scribbled = good;
        for (std::size_t at = 100; at + 64 < scribbled.size(); at += 4096)
            for (std::size_t i = 0; i < 64; ++i)
                scribbled[at + i] = static_cast<unsigned char>(next() >> 24);
        damaged.emplace_back("scribbled", scribbled);
        Bytes holed = good;
        std::fill(holed.begin() + static_cast<long>(holed.size() / 3),
                  holed.begin() + static_cast<long>(holed.size() / 2), 0);
        damaged.emplace_back("zeroed middle", holed);
        Bytes noise(good.size());
        for (unsigned char& byte : noise) byte = static_cast<unsigned char>(next() >> 24);
        damaged.emplace_back("noise", noise);

        for (const auto& [how, data] : damaged) {
            SCOPED_TRACE(std::string(name) + ", " + how);
            StreamHandle image = SourceStream(source, data);
            ASSERT_TRUE(image);
            HRESULT result = AVIERR_OK;
            StreamHandle converted = ConvertingStream(image.get(), 2, 44100, 16, &result);
            if (!converted) {
                EXPECT_NE(result, AVIERR_OK);
                continue;
            }
            LONG byteCount = 0;
            ASSERT_EQ(converted->Read(0, AVIREADMAX, nullptr, 0, &byteCount, nullptr), AVIERR_OK);
            EXPECT_EQ(byteCount, converted->Length() * 4);
            Bytes out(static_cast<std::size_t>(byteCount) + 4);
            LONG delivered = -1;
            result = converted->Read(0, AVIREADMAX, out.data(), byteCount, &delivered, nullptr);
            if (result == AVIERR_OK) { EXPECT_EQ(delivered, byteCount); }
        }
    }
}

// A stream made from the image of `format` and `data`, as a conversion stage
// makes it: the data written into a locked block, with the packets'
// beginnings (`begins`, data offsets) beside them.
StreamHandle StreamFromPacketImage(const Bytes& format, const Bytes& data,
                                   const std::vector<std::uint64_t>& begins) {
    const Bytes image = WaveImage(format, data);
    HGLOBAL block = GlobalBlockWith(image);
    auto* locked = static_cast<unsigned char*>(GlobalLock(block));
    const std::size_t dataOffset = image.size() - data.size();
    NotePacketBegins(locked + dataOffset, data.size(), begins);
    GlobalUnlock(block);
    PAVISTREAM stream = nullptr;
    const HRESULT made = AVIMakeStreamFromClipboard(CF_WAVE, block, &stream);
    GlobalFree(block);
    return StreamHandle(made == AVIERR_OK ? stream : nullptr);
}

// Vorbis reaches the converting stream as the AVI file stream delivers it
// (the track of a real file here): the chunks' bytes, with where each packet
// begins beside them. Read by byte offset or from a stage image, the result
// is the same. Laid out again with damage: a packet of noise, the last
// packet cut short by the end of the data and beginnings past the end are
// damage: the stream still reads exactly its length, with the audio before
// the damage as it was. Without any beginnings it fails cleanly.
TEST(ConvertingStream, CutsVorbisWhereItsPacketsBeginAndSurvivesDamage) {
    VorbisTrack vorbis = OpenVorbisTrack();
    ASSERT_TRUE(vorbis.track) << vorbis.failure;
    StreamHandle& track = vorbis.track;
    const Bytes& format = vorbis.format;
    const Bytes& data = vorbis.data;
    const std::span<const std::uint64_t> trackBegins = AudioBytesOf(track.get())->PacketBegins();
    const std::vector<std::uint64_t> begins(trackBegins.begin(), trackBegins.end());
    ASSERT_GT(begins.size(), 100u);

    const auto convert = [&format](const Bytes& bytes, const std::vector<std::uint64_t>& at,
                                   HRESULT* result = nullptr) {
        StreamHandle image = StreamFromPacketImage(format, bytes, at);
        EXPECT_TRUE(image);
        StreamHandle converted = ConvertingStream(image.get(), 2, 44100, 16, result);
        return converted ? ReadWhole(converted.get()) : Bytes{};
    };
    const Bytes intact = convert(data, begins);
    ASSERT_GT(intact.size(), 44100u * 4 * 2);
    StreamHandle direct = ConvertingStream(track.get(), 2, 44100, 16);
    ASSERT_TRUE(direct);
    EXPECT_EQ(ReadWhole(direct.get()), intact);

    const std::size_t damagedPacket = begins.size() * 2 / 3;
    Bytes noisy = data;
    std::uint32_t seed = 77;
    for (auto at = begins[damagedPacket]; at < begins[damagedPacket + 1]; ++at)
        noisy[at] = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
    Bytes cutShort = data;
    cutShort.resize(static_cast<std::size_t>(begins.back() + (data.size() - begins.back()) / 2));
    std::vector<std::uint64_t> pastTheEnd(begins.begin(),
                                          begins.begin() + static_cast<long>(damagedPacket));
    for (std::uint64_t at = data.size() + 5; pastTheEnd.size() < begins.size(); at += 100)
        pastTheEnd.push_back(at);
    const Bytes dataBefore(data.begin(), data.begin() + static_cast<long>(begins[damagedPacket]));
    const std::tuple<const char*, Bytes, std::vector<std::uint64_t>> damaged[] = {
        {"a packet of noise", noisy, begins},
        {"the last packet cut short", cutShort, begins},
        {"beginnings past the end", dataBefore, pastTheEnd}};
    for (const auto& [how, bytes, at] : damaged) {
        SCOPED_TRACE(how);
        HRESULT made = AVIERR_OK;
        const Bytes got = convert(bytes, at, &made);  // ReadWhole checks that it reads the length
        ASSERT_EQ(made, AVIERR_OK) << LastError();
        ASSERT_GE(got.size(), intact.size() / 2);
        EXPECT_TRUE(std::equal(intact.begin(),
                               intact.begin() + static_cast<long>(intact.size() / 2), got.begin()));
    }

    HRESULT result = AVIERR_OK;
    EXPECT_TRUE(convert(data, {}, &result).empty());
    EXPECT_EQ(result, AVIERR_BADFORMAT);
}

// A track counted by decoding is counted once for the opens of one file as
// it stands: a second open of the same track for the same request takes the
// kept count (and gives the same bytes), another rate counts again, and so
// does the file once it was replaced by another film under the same name.
TEST(ConvertingStream, CountsAFilesTrackOnceAcrossOpensUntilTheFileChanges) {
    const auto longer =
        MakeFixture("codec_vorbis_stereo_44100.avi", ToneInput(2, 44100, 3.0) + " -c:a libvorbis");
    const auto shorter = MakeFixture("codec_vorbis_stereo_44100_2s.avi",
                                     ToneInput(2, 44100, 2.0) + " -c:a libvorbis");
    const TempDir dir;
    const auto film = dir / "film.avi";
    std::filesystem::copy_file(longer, film);
    struct Open {
        LONG length = 0;
        Bytes bytes;
        std::uint64_t passes = 0;
    };
    const auto open = [](const std::filesystem::path& path, std::uint32_t rate) {
        Open got;
        const std::uint64_t before = LengthCountingPassesRun();
        PAVISTREAM raw = nullptr;
        EXPECT_EQ(AVIStreamOpenFromFileA(&raw, path.c_str(), streamtypeAUDIO, 0, OF_SHARE_DENY_NONE,
                                         nullptr),
                  AVIERR_OK)
            << LastError();
        if (!raw) return got;
        StreamHandle track(raw);
        StreamHandle converted = ConvertingStream(track.get(), 2, rate, 16);
        EXPECT_TRUE(converted) << LastError();
        if (!converted) return got;
        got.length = converted->Length();
        got.passes = LengthCountingPassesRun() - before;
        got.bytes = ReadWhole(converted.get());
        return got;
    };
    const Open first = open(film, 44100);
    ASSERT_GT(first.length, 44100 * 2);
    EXPECT_EQ(first.passes, 1u);
    const Open again = open(film, 44100);
    EXPECT_EQ(again.passes, 0u);
    EXPECT_EQ(again.length, first.length);
    EXPECT_EQ(again.bytes, first.bytes);
    EXPECT_EQ(open(film, 48000).passes, 1u);

    std::filesystem::copy_file(shorter, film, std::filesystem::copy_options::overwrite_existing);
    const Open replaced = open(film, 44100);
    EXPECT_EQ(replaced.passes, 1u);
    EXPECT_EQ(replaced.length, open(shorter, 44100).length);
    EXPECT_LT(replaced.length, first.length);
}

// Damage in the three Vorbis headers of the format's extra bytes is a
// format error of the file that names the header, whichever of its checks
// finds it: the lacing, a header's type and tag, the identification
// header's fields, or the setup header that only the decoder reads.
TEST(ConvertingStream, DamagedVorbisHeadersAreAFormatErrorNamingTheHeader) {
    VorbisTrack vorbis = OpenVorbisTrack();
    ASSERT_TRUE(vorbis.track) << vorbis.failure;
    const Bytes& format = vorbis.format;
    const Bytes& data = vorbis.data;
    const auto find = [&format](const char* tag) {
        const std::string text(tag, 7);
        const auto at = std::search(format.begin(), format.end(), text.begin(), text.end());
        EXPECT_NE(at, format.end()) << "no header tag";
        return static_cast<std::size_t>(at - format.begin());
    };
    const std::size_t identification = find("\x01vorbis");
    const std::size_t setup = find("\x05vorbis");
    constexpr std::size_t kExtraOffset = 18;  // after WAVEFORMATEX and its cbSize

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* says;
    } cases[] = {
        {"lacing of four packets", [&](Bytes& f) { f[kExtraOffset] = 3; },
         "laced as 4 packets, not 3"},
        {"identification tag", [&](Bytes& f) { f[identification + 1] = 'x'; },
         "the Vorbis identification header does not begin with its type 1"},
        {"identification channels", [&](Bytes& f) { f[identification + 11] = 0; },
         "the Vorbis identification header gives 0 channels"},
        {"identification rate",
         [&](Bytes& f) { std::fill_n(f.begin() + static_cast<long>(identification) + 12, 4, 0); },
         "the Vorbis identification header gives a rate of 0"},
        {"identification block sizes", [&](Bytes& f) { f[identification + 28] = 0x3E; },
         "the Vorbis identification header gives block sizes"},
        {"setup tag", [&](Bytes& f) { f[setup] = 4; },
         "the Vorbis setup header does not begin with its type 5"},
        {"setup codebooks",
         [&](Bytes& f) {
             for (std::size_t i = setup + 7; i < setup + 40; ++i) f[i] ^= 0x5A;
         },
         "the Vorbis setup header is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = format;
        c.damage(damaged);
        StreamHandle image = StreamFromImage(WaveImage(damaged, data));
        ASSERT_TRUE(image) << LastError();
        HRESULT result = AVIERR_OK;
        StreamHandle converted = ConvertingStream(image.get(), 2, 44100, 16, &result);
        EXPECT_FALSE(converted);
        EXPECT_EQ(result, AVIERR_BADFORMAT);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Format);
        EXPECT_NE(LastPlatformError()->message.find(c.says), std::string::npos) << LastError();
    }
}

// Format records with arbitrary field values over arbitrary bytes, for every
// format tag the stream decodes: each makes a stream that reads exactly its
// length, or fails cleanly; nothing crashes or hangs.
TEST(ConvertingStream, ArbitraryFormatFieldsFailCleanly) {
    const std::uint16_t tags[] = {1,    2,    3,      6,      7,      0x11,   0x31,  0x50,
                                  0x55, 0xFF, 0x1610, 0x706D, 0x2000, 0x2001, 0xFFFE};
    std::uint32_t seed = 2024;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const auto pick = [&next](std::initializer_list<std::uint32_t> values) {
        return *(values.begin() + next() % values.size());
    };
    int converters = 0;
    for (int round = 0; round < 600; ++round) {
        const auto tag = tags[next() % std::size(tags)];
        const auto channels = static_cast<std::uint16_t>(pick({0, 1, 1, 2, 2, 2, 6, 65535}));
        const auto rate = pick({0, 1, 8000, 44100, 44100, 48000, 48000, 0xFFFFFFFF});
        const auto blockAlign = static_cast<std::uint16_t>(pick({0, 1, 2, 4, 7, 65, 1024, 65535}));
        const auto bits = static_cast<std::uint16_t>(pick({0, 3, 4, 8, 12, 16, 24, 32, 64, 65535}));
        Bytes extra(next() % 40);
        for (unsigned char& byte : extra) byte = static_cast<unsigned char>(next() >> 24);
        if (tag == 0xFFFE && extra.size() >= 22 && next() % 2)
            std::copy_n(ExtensibleExtra(bits, next(), tags[next() % 14]).begin(), 22,
                        extra.begin());
        Bytes data(next() % 20000);
        for (unsigned char& byte : data) byte = static_cast<unsigned char>(next() >> 24);
        SCOPED_TRACE("round " + std::to_string(round) + ", tag " + std::to_string(tag));

        StreamHandle image = StreamFromImage(
            WaveImage(FormatRecord(tag, channels, rate, blockAlign, bits, extra), data));
        if (!image) continue;
        const auto targetChannels = static_cast<std::uint16_t>(1 + next() % 2);
        StreamHandle converted =
            ConvertingStream(image.get(), targetChannels, pick({8000, 22050, 44100}),
                             static_cast<std::uint16_t>(pick({8, 16})));
        if (!converted) continue;
        ++converters;
        LONG byteCount = 0;
        ASSERT_EQ(converted->Read(0, AVIREADMAX, nullptr, 0, &byteCount, nullptr), AVIERR_OK);
        Bytes out(static_cast<std::size_t>(byteCount));
        LONG delivered = -1;
        if (converted->Read(0, AVIREADMAX, out.data(), byteCount, &delivered, nullptr) ==
            AVIERR_OK) {
            EXPECT_EQ(delivered, byteCount);
        }
    }
    EXPECT_GT(converters, 60) << converters;  // enough rounds get past the checks to decode
}

TEST(ConvertingStream, EmptySourceGivesEmptyStream) {
    StreamHandle image = StreamFromImage(WaveImage(FormatRecord(0x55, 2, 44100, 1152, 0), {}));
    ASSERT_TRUE(image);
    StreamHandle converted = ConvertingStream(image.get(), 2, 44100, 16);
    ASSERT_TRUE(converted) << LastError();
    EXPECT_EQ(converted->Length(), 0);
    LONG byteCount = -1;
    ASSERT_EQ(converted->Read(0, 0, nullptr, 0, &byteCount, nullptr), AVIERR_OK);
    EXPECT_EQ(byteCount, 0);
}

TEST(ConvertingStream, RefusesWhatItCannotConvert) {
    struct Case {
        const char* name;
        Bytes format;
        HRESULT expected;
        std::uint16_t targetBits = 16;
        bool silentData = false;  // zeros instead of some bytes
    };
    const Bytes someBytes(4096, 0x55);
    const Bytes unknownSubformat =
        FormatRecord(0xFFFE, 2, 44100, 4, 16, ExtensibleExtra(16, 3, 0x4321));
    constexpr HRESULT kBad = AVIERR_BADFORMAT, kNoDecoder = AVIERR_NOCOMPRESSOR;
    const Case cases[] = {
        {"unknown format tag", FormatRecord(0x1234, 2, 44100, 4, 16), kNoDecoder},
        {"Vorbis without its three headers", FormatRecord(0x566F, 2, 44100, 4, 16), kBad},
        {"unknown extensible subformat", unknownSubformat, kNoDecoder},
        {"0 channels", FormatRecord(1, 0, 44100, 4, 16), kBad},
        {"0 samples per second", FormatRecord(1, 2, 0, 4, 16), kBad},
        {"PCM with 40 bits", FormatRecord(1, 2, 44100, 10, 40), kBad},
        {"float with 16 bits", FormatRecord(3, 2, 44100, 4, 16), kBad},
        {"MS ADPCM with block align 0", FormatRecord(2, 2, 44100, 0, 4, U16(1012)), kBad},
        {"IMA ADPCM block under its headers", FormatRecord(0x11, 2, 44100, 8, 4, U16(1017)), kBad},
        {"raw AAC without configuration", FormatRecord(0xFF, 2, 44100, 1, 16), kBad},
        {"MP3 that is silence", FormatRecord(0x55, 2, 44100, 1152, 0), kBad, 16, true},
        {"target with 12 bits", FormatRecord(1, 2, 44100, 4, 16), kBad, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHandle image =
            StreamFromImage(WaveImage(c.format, c.silentData ? Bytes(4096, 0) : someBytes));
        ASSERT_TRUE(image) << LastError();
        HRESULT result = AVIERR_OK;
        StreamHandle converted = ConvertingStream(image.get(), 2, 44100, c.targetBits, &result);
        if (converted) {
            // Some damage shows only when decoding: then the read fails.
            LONG byteCount = 0;
            ASSERT_EQ(converted->Read(0, AVIREADMAX, nullptr, 0, &byteCount, nullptr), AVIERR_OK);
            Bytes buffer(static_cast<std::size_t>(byteCount) + 1);
            result =
                converted->Read(0, AVIREADMAX, buffer.data(), byteCount + 1, &byteCount, nullptr);
        }
        EXPECT_EQ(result, c.expected) << LastError();
    }
}

}  // namespace
}  // namespace vexlo::test
