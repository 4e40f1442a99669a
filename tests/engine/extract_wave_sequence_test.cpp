// The pipeline's order of calls, its stages and its failure exit, against the
// scripted AVI services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "tests/engine/engine_test_helpers.h"
#include "tests/engine/scripted_avi_services.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

// Runs the engine against the shared script and real output files. gtest builds a new fixture
// object for each test, so the directory and the box recorder start out empty, while the script
// outlives the tests and has to be reset.
class ExtractWaveSequence : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is one object for the whole process. Without the reset, calls, counters and
        // planned failures of an earlier test would leak into this one.
        Scripted().Reset();
        output = dir / "out.wav";
    }

    // 16-bit stereo 44100 PCM: 10 samples of 4 bytes.
    void GivePcmSource(std::size_t formatSize = 16) {
        auto& s = Scripted();
        // The byte rate 176400 is 44100 samples of 4 bytes. A formatSize other than 16 only
        // changes how many bytes of the format the stream offers, not the fields within them.
        s.sourceFormat = FormatBytes(MakeFormat(1, 2, 44100, 16, 4, 176400), formatSize);
        s.sourceData.resize(40);
        // Each byte holds its own index, so lost, repeated or shifted bytes show up in a
        // comparison.
        for (std::size_t i = 0; i < s.sourceData.size(); ++i)
            s.sourceData[i] = static_cast<unsigned char>(i);
        s.sourceStart = 0;
        s.sourceLength = 10;
    }

    // The scripted open ignores the file name and serves the script's source, while the output is
    // a real file in the test's own directory.
    int Extract(int channels, int bits, int rate) {
        return ExtractWave("in.avi", output.string(), 0, channels, bits, rate);
    }

    // Holds for failed runs as well as good ones: even when the open fails, the services must be
    // started once and shut down once.
    void ExpectEverythingReleased() {
        const auto& s = Scripted();
        EXPECT_EQ(s.openStreams, 0);
        EXPECT_EQ(s.liveBlocks, 0);
        EXPECT_EQ(s.lockedBlocks, 0);
        EXPECT_EQ(s.initCount, 1);
        EXPECT_EQ(s.exitCount, 1);
        // No stream is released after the services are shut down.
        const auto exitAt = std::find(s.calls.begin(), s.calls.end(), "AVIFileExit");
        // Must come first, because a search that began at the end of the list would find no
        // release and so pass without proving anything.
        ASSERT_NE(exitAt, s.calls.end());
        EXPECT_EQ(std::find(exitAt, s.calls.end(), "AVIStreamRelease"), s.calls.end());
    }

    TempDir dir;
    std::filesystem::path output;
    MessageBoxRecorder boxes;
};

TEST_F(ExtractWaveSequence, MatchingPcmIsCopiedUnchangedInTheDocumentedOrder) {
    GivePcmSource(18);  // a stored cbSize is never written
    ASSERT_EQ(Extract(2, 16, 44100), 1);

    // The size query has a name of its own because the script logs a read without a buffer
    // separately. No GlobalAlloc or AVIMakeCompressedStream may appear, since matching PCM goes
    // through no stage.
    const std::vector<std::string> expected = {"AVIFileInit",         "AVIStreamOpenFromFileA",
                                               "AVIStreamStart",      "AVIStreamLength",
                                               "AVIStreamReadFormat", "AVIStreamReadFormat",
                                               "AVIStreamRead(size)", "AVIStreamRead",
                                               "AVIStreamRelease",    "AVIFileExit"};
    EXPECT_EQ(Scripted().calls, expected);
    ExpectEverythingReleased();
    EXPECT_TRUE(boxes.boxes.empty());

    const auto wave = ReadWaveFile(output);
    ASSERT_TRUE(wave);
    // The source offered 18 bytes of format, yet only the 16 bytes up to wBitsPerSample reach the
    // file.
    EXPECT_EQ(wave->formatChunkSize, 16u);
    EXPECT_EQ(wave->avgBytesPerSec, 176400u);
    EXPECT_EQ(wave->blockAlign, 4);
    EXPECT_EQ(wave->data, Scripted().sourceData);
    // The RIFF size leaves out its own 8-byte chunk header: 44 header bytes less 8 are 36, plus 40
    // bytes of samples.
    EXPECT_EQ(wave->riffSize, 40u + 36u);
    EXPECT_TRUE(TakePlatformWarnings().empty());
}

// PCM taken as it is whose stored block align contradicts its channels and
// bits gets the implied block align and byte rate in the header (with a
// warning); a byte rate that is merely wrong beside a right block align is
// kept as stored. The samples stay byte for byte.
TEST_F(ExtractWaveSequence, ContradictoryBlockAlignOfPcmTakenAsItIsIsMended) {
    struct Case {
        const char* what;
        // Together with byteRate this patches single bytes of a little-endian format. 176400 is
        // 0x2B110, so a low byte of 0x10 keeps the rate right and 0x11 makes it 176401.
        unsigned char blockAlign;  // the stored format's low bytes
        unsigned char byteRate;
        WORD blockAlignOut;
        DWORD byteRateOut;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"block align 0", 0, 0x10, 4, 176400, 1},
        {"block align 3", 3, 0x10, 4, 176400, 1},
        {"block align 0 and byte rate off", 0, 0x11, 4, 176400, 1},
        {"byte rate off by 1 only", 4, 0x11, 4, 176401, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source is rebuilt for each case, so the bytes patched in one case do not reach the
        // next.
        Scripted().Reset();
        GivePcmSource();
        // Offset 12 is the low byte of nBlockAlign and offset 8 that of nAvgBytesPerSec; the bytes
        // above them keep their right values.
        Scripted().sourceFormat[12] = c.blockAlign;
        Scripted().sourceFormat[8] = c.byteRate;
        ASSERT_EQ(Extract(2, 16, 44100), 1);
        const auto wave = ReadWaveFile(output);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->blockAlign, c.blockAlignOut);
        EXPECT_EQ(wave->avgBytesPerSec, c.byteRateOut);
        EXPECT_EQ(wave->data, Scripted().sourceData);
        // Taking the warnings also empties the list, so each case counts only its own.
        EXPECT_EQ(TakePlatformWarnings().size(), c.warnings);
    }
}

TEST_F(ExtractWaveSequence, SixteenToEightBitsRunsBothStagesWithTheirTargets) {
    GivePcmSource();
    // The script makes both converted streams 10 samples long: 40 bytes after the first stage at 4
    // bytes a sample, 20 after the second at 2.
    Scripted().convertedLength = 10;
    ASSERT_EQ(Extract(2, 8, 44100), 1);

    const auto& targets = Scripted().conversionTargets;
    ASSERT_EQ(targets.size(), 2u);
    // The first stage keeps 16 bits although 8 were asked for; narrowing is left to the second.
    EXPECT_EQ(targets[0].wBitsPerSample, 16);
    EXPECT_EQ(targets[0].nChannels, 2);
    EXPECT_EQ(targets[0].nSamplesPerSec, 44100u);
    EXPECT_EQ(targets[1].wBitsPerSample, 8);
    EXPECT_EQ(targets[1].nBlockAlign, 2);
    EXPECT_EQ(targets[1].nAvgBytesPerSec, 2u * 44100u);

    // The stage-2 image carries the first stage's target as its 16-byte format.
    ASSERT_EQ(Scripted().images.size(), 2u);
    // Offset 16 of the image holds the length of the format and offset 20 the format itself, so
    // these checks show that stage 2 starts from what stage 1 produced.
    const auto& image2 = Scripted().images[1];
    std::uint32_t f = 0;
    std::memcpy(&f, image2.data() + 16, 4);
    EXPECT_EQ(f, 16u);
    EXPECT_EQ(std::memcmp(image2.data() + 20, &targets[0], 16), 0);

    const auto wave = ReadWaveFile(output);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->bitsPerSample, 8);
    EXPECT_EQ(wave->blockAlign, 2);
    ASSERT_EQ(wave->data.size(), 20u);
    // ConvertedByte(5) is 5 * 7 + 3 = 38, while byte 5 of the source is 5, so the data must come
    // from the converter.
    EXPECT_EQ(wave->data[5], ConvertedByte(5));
    ExpectEverythingReleased();
}

TEST_F(ExtractWaveSequence, StageReleasesTheImageBlockBeforeMakingTheConvertingStream) {
    GivePcmSource();
    Scripted().convertedLength = 10;
    ASSERT_EQ(Extract(1, 16, 44100), 1);  // channels differ: stage 1 then stage 2
    // The search wants the thirteen calls in one unbroken run, so an extra logged call in the
    // middle fails the test too. The first release comes once the samples are read and the second
    // once the converted stream exists.
    const auto& c = Scripted().calls;
    const std::vector<std::string> stage = {"AVIStreamRead(size)", "GlobalAlloc",
                                            "GlobalLock",          "AVIStreamReadFormat",
                                            "AVIStreamRead",       "AVIStreamRelease",
                                            "GlobalUnlock",        "AVIMakeStreamFromClipboard",
                                            "GlobalFree",          "AVIMakeCompressedStream",
                                            "AVIStreamRelease",    "AVIStreamStart",
                                            "AVIStreamLength"};
    EXPECT_NE(std::search(c.begin(), c.end(), stage.begin(), stage.end()), c.end());
}

TEST_F(ExtractWaveSequence, StageOneImageOfATwentyByteFormat) {
    // A compressed source whose format is 20 bytes: data at 40, audio at 48.
    auto& s = Scripted();
    // Two samples of block align 512 make up the 1024 bytes of data, so the script agrees with
    // itself here.
    s.sourceFormat = FormatBytes(MakeFormat(0x11, 1, 22050, 4, 512, 11100), 20);
    s.sourceData.assign(1024, 0x5A);
    s.sourceLength = 2;
    s.convertedLength = 100;
    ASSERT_EQ(Extract(1, 16, 22050), 1);
    ASSERT_FALSE(s.images.empty());
    const auto& image = s.images[0];
    // Stops the test before the reads at offsets 40 and 48 could go past the end of a short image.
    ASSERT_GE(image.size(), 48u + 1024u);
    // The fixed 28 bytes are 12 for the RIFF and WAVE tags with the size, 8 for the format chunk's
    // header and 8 for the data chunk's header.
    EXPECT_EQ(image.size(), 1024u + 20u + 28u);
    std::uint32_t riffSize = 0;
    std::memcpy(&riffSize, image.data() + 4, 4);
    // The whole image is 1072 bytes, and the RIFF size leaves out the first 8, which gives 1064.
    EXPECT_EQ(riffSize, 1024u + 40u);
    EXPECT_EQ(std::memcmp(image.data() + 40, "data", 4), 0);
    EXPECT_EQ(image[48], 0x5A);
    // A compressed source converts to 16 bits in stage 1, so a 16-bit request
    // needs no second stage.
    ASSERT_EQ(s.conversionTargets.size(), 1u);
    EXPECT_EQ(s.conversionTargets[0].wBitsPerSample, 16);
}

TEST_F(ExtractWaveSequence, CompressedSourceIsConvertedEvenWhenItsFieldsMatch) {
    auto& s = Scripted();
    // Channels, bits and rate equal the request and only the format tag differs from PCM's 1, so
    // the tag alone has to force the conversion.
    s.sourceFormat = FormatBytes(MakeFormat(0x55, 2, 44100, 16, 1152, 16000), 30);
    s.sourceData.assign(4000, 1);
    s.sourceLength = 5;
    s.convertedLength = 1000;
    ASSERT_EQ(Extract(2, 16, 44100), 1);
    // The single recorded target shows that the conversion ran; 1000 converted samples of 4 bytes
    // then make the 4000 bytes of output.
    EXPECT_EQ(s.conversionTargets.size(), 1u);
    const auto wave = ReadWaveFile(output);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->formatTag, 1);
    EXPECT_EQ(wave->data.size(), 4000u);
}

TEST_F(ExtractWaveSequence, FailedSizeQueryFallsBackToBlockAlignTimesSamples) {
    GivePcmSource();
    // Fails only the reads without a buffer; the data read that follows still delivers.
    Scripted().sizeQueriesFail = true;
    ASSERT_EQ(Extract(2, 16, 44100), 1);
    const auto wave = ReadWaveFile(output);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->data.size(), 40u);  // block align 4 x 10 samples
}

TEST_F(ExtractWaveSequence, ZeroBytesGiveAHeaderOnlyFile) {
    GivePcmSource();
    // Data and length are separate in the script, so both must be emptied for a stream that truly
    // has nothing.
    Scripted().sourceData.clear();
    Scripted().sourceLength = 0;
    ASSERT_EQ(Extract(2, 16, 44100), 1);
    const auto wave = ReadWaveFile(output);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->fileSize, 44u);
    EXPECT_EQ(wave->riffSize, 36u);
}

TEST_F(ExtractWaveSequence, FormatShorterThanSixteenBytesFails) {
    // 14 bytes end just before wBitsPerSample, so the bit depth cannot be known.
    GivePcmSource(14);
    EXPECT_EQ(Extract(2, 16, 44100), 0);
    ExpectEverythingReleased();
    // The run must fail before it leaves a file under the output's name.
    EXPECT_FALSE(std::filesystem::exists(output));
}

struct FailureCase {
    // A plain name fails each call of that function; with "#2" only the second one since the reset
    // fails.
    const char* failingCall;
    int channels;  // the request; 2/16/44100 takes the source as it is
    int bits;
    // Only a source that will not open is reported to the user in a box; the later failures just
    // return 0.
    bool showsOpenBox;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.failingCall << " for " << c.channels << "ch/" << c.bits << "bit";
}

class ExtractWaveFailure : public ExtractWaveSequence,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExtractWaveFailure, ReleasesEverythingAndLeavesTheOutputAlone) {
    GivePcmSource();
    Scripted().convertedLength = 10;
    Scripted().failing.insert(GetParam().failingCall);
    // An old output is put in place first, so the test can tell an untouched file from one that
    // was emptied, replaced or removed.
    WriteFileBytes(output, {'o', 'l', 'd'});

    EXPECT_EQ(Extract(GetParam().channels, GetParam().bits, 44100), 0);

    ExpectEverythingReleased();
    EXPECT_EQ(ReadFileBytes(output), (std::vector<unsigned char>{'o', 'l', 'd'}));
    // The old output has to be the only entry in the directory, so a temporary file left behind by
    // the failed run would be caught.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    if (GetParam().showsOpenBox) {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kAviOpenFailedText);
        EXPECT_EQ(boxes.boxes[0].caption, "エラー");
        EXPECT_EQ(boxes.boxes[0].type, MB_OK);
        EXPECT_FALSE(boxes.boxes[0].hasOwner);
    } else {
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

// The channels and bits decide how far a run gets. With 2/16 the first data read is the final
// copy, with 1/16 it fills the first stage's image, and with 1/8 the third read is the final copy
// after two stages. Size queries do not count towards these numbers, but the format reads made
// before the first stage do, so the stage's own is the third.
INSTANTIATE_TEST_SUITE_P(EveryFailingCall, ExtractWaveFailure,
                         ::testing::Values(FailureCase{"AVIStreamOpenFromFileA", 2, 16, true},
                                           FailureCase{"AVIStreamReadFormat#1", 2, 16, false},
                                           FailureCase{"AVIStreamReadFormat#2", 2, 16, false},
                                           FailureCase{"AVIStreamRead#1", 2, 16, false},
                                           FailureCase{"GlobalAlloc", 1, 16, false},
                                           FailureCase{"GlobalLock", 1, 16, false},
                                           FailureCase{"AVIStreamReadFormat#3", 1, 16, false},
                                           FailureCase{"AVIStreamRead#1", 1, 16, false},
                                           FailureCase{"AVIMakeStreamFromClipboard#1", 1, 16,
                                                       false},
                                           FailureCase{"AVIMakeCompressedStream#1", 1, 16, false},
                                           FailureCase{"AVIMakeStreamFromClipboard#2", 1, 8, false},
                                           FailureCase{"AVIMakeCompressedStream#2", 1, 8, false},
                                           FailureCase{"AVIStreamRead#3", 1, 8, false}));

}  // namespace
}  // namespace vexlo::test
