// Feature-length tracks against the 32-bit byte counts of the stream reads and
// the WAVE file. The AVI files are real files on disk whose audio chunk is a
// hole: they claim hours of A-law audio (a compressed format whose length is
// known from its byte count, so no test reads or decodes it) but take no space.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/conversion_stages.h"
#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

constexpr std::uint16_t kWaveFormatALaw = 6;

// An AVI file with one audio chunk of `seconds` of 8-bit A-law (or PCM) at
// `rate`; all but its headers is a hole in the file.
void WriteLongFile(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                   std::uint64_t seconds, std::uint16_t formatTag = kWaveFormatALaw) {
    const std::uint64_t chunkBytes = seconds * rate * channels;
    ASSERT_LE(chunkBytes, 0x7FFFFFF0u);
    WriteSparseAudioAvi(path, EightBitAudio(formatTag, channels, rate),
                        static_cast<std::uint32_t>(chunkBytes));
}

struct Converted {
    HRESULT result = AVIERR_OK;
    LONG length = 0;
    LONG byteCount = 0;
    std::optional<PlatformError> error;
};

// Makes a converting stream as an extraction does, to the target that
// `targetFor` gives for the source's format, and reads its length and size
// without reading any audio.
template <typename TargetFor>
Converted Convert(const std::filesystem::path& path, TargetFor targetFor) {
    Converted converted;
    AVIFileInit();
    PAVISTREAM source = nullptr;
    EXPECT_EQ(AVIStreamOpenFromFileA(&source, path.string().c_str(), streamtypeAUDIO, 0,
                                     OF_SHARE_DENY_NONE, nullptr),
              AVIERR_OK);
    if (source) {
        WAVEFORMATEX format{};
        LONG formatBytes = kPcmFormatBytes;
        EXPECT_EQ(AVIStreamReadFormat(source, AVIStreamStart(source), &format, &formatBytes),
                  AVIERR_OK);
        WAVEFORMATEX target = targetFor(format);
        AVICOMPRESSOPTIONS options{};
        options.fccType = streamtypeAUDIO;
        options.lpFormat = &target;
        options.cbFormat = kPcmFormatBytes;
        PAVISTREAM stream = nullptr;
        ClearLastPlatformError();
        converted.result = AVIMakeCompressedStream(&stream, source, &options, nullptr);
        if (converted.result == AVIERR_OK) {
            converted.length = AVIStreamLength(stream);
            EXPECT_EQ(AVIStreamRead(stream, 0, converted.length, nullptr, 0, &converted.byteCount,
                                    nullptr),
                      AVIERR_OK);
            AVIStreamRelease(stream);
        } else if (LastPlatformError()) {
            converted.error = *LastPlatformError();
        }
        AVIStreamRelease(source);
    }
    AVIFileExit();
    return converted;
}

// The first stage's converting stream for a request.
Converted FirstStage(const std::filesystem::path& path, std::int32_t channels,
                     std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    return Convert(path, [&](const WAVEFORMATEX& source) {
        return engine::Stage1Target(source, channels, bitsPerSample, samplesPerSec);
    });
}

TEST(LongTracks, TwoHoursOfFivePointOneAskedForInStereoFit) {
    TempDir temp;
    const auto path = temp / "film.avi";
    WriteLongFile(path, 6, 48000, 2 * 3600);
    const Converted stereo = FirstStage(path, 2, 16, 48000);
    ASSERT_EQ(stereo.result, AVIERR_OK) << (stereo.error ? Describe(*stereo.error) : "");
    EXPECT_EQ(stereo.length, 2 * 3600 * 48000);
    EXPECT_EQ(stereo.byteCount, 2 * 3600 * 48000 * 4);

    // All six channels at 16 bits would be 4.1 GB: that still fails, cleanly.
    const Converted all = FirstStage(path, 6, 16, 48000);
    EXPECT_EQ(all.result, AVIERR_BADSIZE);
    ASSERT_TRUE(all.error);
    EXPECT_EQ(all.error->reason, ErrorReason::ResultTooLarge);
}

// The message names the result and what would take it whole: 8 bits too,
// since a compressed source is decoded straight to the requested bits.
TEST(LongTracks, AResultOverTwoGibibytesFailsWithWhatWouldFit) {
    TempDir temp;
    const auto path = temp / "long.avi";
    WriteLongFile(path, 2, 48000, 3 * 3600 + 12 * 60);  // 3.2 hours
    const Converted converted = FirstStage(path, 2, 16, 48000);
    EXPECT_EQ(converted.result, AVIERR_BADSIZE);
    ASSERT_TRUE(converted.error);
    const PlatformError& error = *converted.error;
    EXPECT_EQ(error.category, ErrorCategory::Unsupported);
    EXPECT_EQ(error.reason, ErrorReason::ResultTooLarge);
    // 2147483647 bytes of 4-byte frames at 48000 a second.
    EXPECT_EQ(error.reasonValue, 11184);
    EXPECT_EQ(error.message,
              "the result would be 2211840000 bytes (3 h 12 min 00 s of 2 channels, 16 bits, "
              "48000 Hz), more than a WAVE file holds (2147483647 bytes); with this request "
              "3 h 06 min 24 s fit; the whole track fits with mono, 8 bits or a rate of at most "
              "46603 Hz");
}

// The same track asked for at 8 bits fits (1.1 GB), and no 16-bit first
// stage stands in its way.
TEST(LongTracks, AnEightBitResultThatFitsIsReachedFromCompressedAudio) {
    TempDir temp;
    const auto path = temp / "long.avi";
    WriteLongFile(path, 2, 48000, 3 * 3600 + 12 * 60);
    const Converted converted = FirstStage(path, 2, 8, 48000);
    ASSERT_EQ(converted.result, AVIERR_OK) << (converted.error ? Describe(*converted.error) : "");
    EXPECT_EQ(converted.length, (3 * 3600 + 12 * 60) * 48000);
    EXPECT_EQ(converted.byteCount, (3 * 3600 + 12 * 60) * 48000 * 2);
}

// From 8-bit PCM, whose first stage is the source's own format, the second
// stage is the result, and its message offers 8 bits as well.
TEST(LongTracks, FromPcmEightBitsAreOfferedToo) {
    TempDir temp;
    const auto path = temp / "long-pcm.avi";
    WriteLongFile(path, 2, 48000, 3 * 3600 + 12 * 60, WAVE_FORMAT_PCM);
    const Converted converted =
        Convert(path, [](const WAVEFORMATEX&) { return engine::Stage2Target(2, 16, 48000); });
    EXPECT_EQ(converted.result, AVIERR_BADSIZE);
    ASSERT_TRUE(converted.error);
    EXPECT_EQ(converted.error->reason, ErrorReason::ResultTooLarge);
    EXPECT_NE(converted.error->message.find(
                  "the whole track fits with mono, 8 bits or a rate of at most 46603 Hz"),
              std::string::npos)
        << converted.error->message;
}

}  // namespace
}  // namespace vexlo::test
