// Files with several audio tracks (a dubbed film): each track opens by its
// number among the audio streams and delivers what ffmpeg takes for the same
// track; a number past the last fails with the count. And the description of
// a file that a listing prints before any extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/avi/avi_file_info.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// Stream 0 video, stream 1 PCM (1 s at 44.1 kHz, stereo), stream 2 MP3
// (1.5 s at 22.05 kHz, mono).
std::filesystem::path TwoTrackFile() {
    // The sine source is mono at 44.1 kHz unless told otherwise, so it is -ac:a:0 2 that makes the
    // first track stereo. The figures expected in DescribesEveryAudioTrack follow from these
    // options; change them together.
    return MakeFixture("tracks-video-pcm-mp3.avi",
                       "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                       "-f lavfi -i sine=frequency=440:duration=1 "
                       "-f lavfi -i sine=frequency=880:duration=1.5:sample_rate=22050 "
                       "-map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a:0 pcm_s16le -ac:a:0 2 "
                       "-c:a:1 libmp3lame -q:a 4");
}

// Without video the track number equals the stream number, whereas in TwoTrackFile they differ by
// one, so mixing up the two numberings shows in one of the files. The tracks also differ in size,
// 8000 and 22400 bytes, so neither can pass for the other.
std::filesystem::path AudioOnlyTwoTrackFile() {
    return MakeFixture("tracks-pcm-pcm.avi",
                       "-f lavfi -i sine=frequency=440:duration=0.5:sample_rate=8000 "
                       "-f lavfi -i sine=frequency=660:duration=0.7:sample_rate=16000 "
                       "-map 0:a -map 1:a -c:a pcm_s16le");
}

Bytes FfmpegPackets(const std::filesystem::path& avi, int track) {
    // The specifier 0:a:N counts audio streams from 0, as OpenTrack does. Stream copy into the
    // data muxer writes the bare packets one after another, which is the form ReadWholeTrack
    // returns. The output name carries the track number to keep the two results apart.
    return ReadFileBytes(
        MakeFixture(avi.stem().string() + "-a" + std::to_string(track) + ".packets",
                    "-i " + ShellQuote(avi.string()) + " -map 0:a:" + std::to_string(track) +
                        " -c:a copy -f data"));
}

struct Opened2 {
    HRESULT result;
    StreamHandle stream;
};

Opened2 OpenTrack(const std::filesystem::path& path, LONG track) {
    // Starts out as a bogus non-null pointer, so that a null stream after a failure proves the
    // call itself cleared it. The handle below takes over whatever is left here, so the call has
    // to overwrite it on each path these tests use.
    PAVISTREAM raw = reinterpret_cast<PAVISTREAM>(1);
    const HRESULT result = AVIStreamOpenFromFileA(&raw, path.c_str(), streamtypeAUDIO, track,
                                                  OF_SHARE_DENY_NONE, nullptr);
    return Opened2{result, StreamHandle(raw)};
}

TEST(AudioTracks, EachTrackDeliversWhatFfmpegTakesForIt) {
    for (const auto& path : {TwoTrackFile(), AudioOnlyTwoTrackFile()}) {
        for (int track = 0; track < 2; ++track) {
            SCOPED_TRACE(path.filename().string() + " track " + std::to_string(track));
            auto opened = OpenTrack(path, track);
            // Fatal, because the next line reads through the stream.
            ASSERT_EQ(opened.result, AVIERR_OK);
            EXPECT_EQ(ReadWholeTrack(opened.stream.get()), FfmpegPackets(path, track));
        }
    }
}

TEST(AudioTracks, ANumberPastTheLastTrackFailsWithTheCount) {
    const auto path = TwoTrackFile();
    // Tracks 0 and 1 exist, so 2 is the first number past the end.
    for (LONG track : {2, 3, 99}) {
        auto opened = OpenTrack(path, track);
        EXPECT_EQ(opened.result, AVIERR_NODATA);
        EXPECT_EQ(opened.stream, nullptr);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::NoSuchTrack);
        // The value is the number of tracks the file has, not the number asked for, so it is 2 for
        // all three requests.
        EXPECT_EQ(LastPlatformError()->reasonValue, 2);
        EXPECT_EQ(LastPlatformError()->message, "the file has only 2 audio tracks");
    }
    // A negative number is a bad argument, told apart from a track that the file merely lacks.
    EXPECT_EQ(OpenTrack(path, -1).result, AVIERR_BADPARAM);
}

TEST(AudioTracks, AFileWithoutAudioSaysSoWhateverTrackIsAsked) {
    const auto path = MakeFixture("tracks-video-only.avi",
                                  "-f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -c:v mpeg4");
    // Track 1 must also give NoAudioTrack rather than NoSuchTrack: having no audio at all takes
    // precedence over the number.
    for (LONG track : {0, 1}) {
        EXPECT_EQ(OpenTrack(path, track).result, AVIERR_NODATA);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::NoAudioTrack);
    }
    // Inspection hands its failure back in the result, so this checks that it gives the same
    // reason as opening does.
    const auto inspected = InspectAviFile(path.c_str());
    EXPECT_FALSE(inspected.info);
    ASSERT_TRUE(inspected.failure);
    EXPECT_EQ(inspected.failure->reason, ErrorReason::NoAudioTrack);
}

TEST(FileInfo, DescribesEveryAudioTrack) {
    const auto path = TwoTrackFile();
    const auto inspected = InspectAviFile(path.c_str());
    // The streamed text is evaluated only if the assertion fails, so the failure is dereferenced
    // only when there is one.
    ASSERT_FALSE(inspected.failure) << Describe(*inspected.failure);
    ASSERT_TRUE(inspected.info);
    const AviFileInfo& info = *inspected.info;
    EXPECT_EQ(info.container, "AVI");
    EXPECT_EQ(info.riffParts, 1u);
    EXPECT_EQ(info.index, ChunkListSource::LegacyIndex);
    EXPECT_STREQ(IndexName(info.index), "idx1");
    ASSERT_EQ(info.audioTracks.size(), 2u);

    // Three numberings meet here: `number` counts audio tracks from 1, the vector index and
    // OpenTrack count them from 0, and streamNumber counts all streams from 0 with the video
    // included.
    const AviAudioTrackInfo& pcm = info.audioTracks[0];
    EXPECT_EQ(pcm.number, 1u);
    EXPECT_EQ(pcm.streamNumber, 1u);
    EXPECT_EQ(pcm.formatTag, 1);
    EXPECT_EQ(pcm.channels, 2);
    EXPECT_EQ(pcm.samplesPerSecond, 44100u);
    EXPECT_EQ(pcm.bitsPerSample, 16);
    EXPECT_EQ(pcm.blockAlign, 4);
    EXPECT_EQ(pcm.averageBytesPerSecond, 176400u);
    EXPECT_EQ(pcm.byteCount, FfmpegPackets(path, 0).size());
    // A PCM sample is one block over both channels: 2 channels of 16 bits make 4 bytes, and 44100
    // blocks a second make the 176400 bytes above.
    EXPECT_EQ(pcm.lengthSamples, pcm.byteCount / 4);
    EXPECT_NEAR(pcm.durationSeconds, 1.0, 1e-9);
    EXPECT_TRUE(pcm.warnings.empty());

    const AviAudioTrackInfo& mp3 = info.audioTracks[1];
    EXPECT_EQ(mp3.number, 2u);
    EXPECT_EQ(mp3.streamNumber, 2u);
    EXPECT_EQ(mp3.formatTag, 0x55);
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_EQ(mp3.samplesPerSecond, 22050u);
    EXPECT_EQ(mp3.byteCount, FfmpegPackets(path, 1).size());
    EXPECT_EQ(mp3.lengthSamples, mp3.chunkCount);  // one frame per chunk
    // 576 samples a frame at 22.05 kHz; the encoder's delay and padding add a
    // few frames.
    EXPECT_NEAR(mp3.durationSeconds, 1.5, 0.1);
    // The duration must follow from the frame count alone. 1.5 s is 33075 samples, or 57.4 frames,
    // so at least 58 are needed; the looser check above allows up to 61.
    EXPECT_NEAR(mp3.durationSeconds, mp3.chunkCount * 576.0 / 22050, 1e-9);
}

TEST(FileInfo, TellsWhatIsWrongWithAFileItCannotDescribe) {
    TempDir dir;
    // A complete 12-byte RIFF header whose form type is WAVE, so the rejection has to come from
    // the type and not from a file too short to read.
    WriteFileBytes(dir / "wave.avi", Payload().Tag("RIFF").U32(4).Tag("WAVE").bytes());
    const struct {
        std::filesystem::path path;
        ErrorReason reason;
    } cases[] = {
        {dir / "wave.avi", ErrorReason::NotAnAviFile},
        {dir / "missing.avi", ErrorReason::InputUnreadable},
        {dir.path(), ErrorReason::InputNotRegularFile},
    };
    // The second path is never created and the third is the directory itself, so the three cases
    // separate wrong content, a failed open and a wrong kind of file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto inspected = InspectAviFile(c.path.c_str());
        EXPECT_FALSE(inspected.info);
        ASSERT_TRUE(inspected.failure);
        EXPECT_EQ(inspected.failure->reason, c.reason);
        EXPECT_FALSE(inspected.failure->message.empty());
    }
}

TEST(FileInfo, OpenDmlFilesAndDamageAreReported) {
    SyntheticLayout layout;
    layout.riffParts = 3;
    layout.openDml = true;
    // Each part gets 4 of the 12 chunks. The default idx1 is still written and covers only the
    // first part, so a reader that relied on it would find 64 samples instead of the 192 expected
    // below.
    Bytes bytes = BuildAvi({}, layout, EqualChunks(12, 64)).bytes;
    // A RIFF size of 0 for the second part: tolerated, and said.
    PutU32(bytes, FindChunk(bytes, "RIFF", 1).offset + 4, 0);
    std::vector<std::byte> copy(bytes.size());
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    MemoryByteSource source(std::move(copy));
    const auto inspected = InspectAviSource(source);
    ASSERT_TRUE(inspected.info);
    EXPECT_EQ(inspected.info->container, "OpenDML");
    EXPECT_EQ(inspected.info->riffParts, 3u);
    EXPECT_EQ(inspected.info->index, ChunkListSource::OpenDmlIndex);
    ASSERT_EQ(inspected.info->audioTracks.size(), 1u);
    EXPECT_EQ(inspected.info->audioTracks[0].lengthSamples, 12u * 64 / 4);
    // 64 bytes are 16 blocks, so 12 chunks hold 192 samples, or 0.024 s at 8000 a second.
    EXPECT_NEAR(inspected.info->audioTracks[0].durationSeconds, 12.0 * 16 / 8000, 1e-9);
    // The zeroed size leaves the description complete and shows up as a warning on the file, not
    // as a failure.
    EXPECT_FALSE(inspected.info->warnings.empty());
}

}  // namespace
}  // namespace vexlo::test
