// Files from writers other than ffmpeg, and recordings that were cut off:
// GStreamer's avimux and mencoder, killed with SIGKILL a second or so into a
// recording, leave the sizes they write at the start (or at their last
// update) and no index. The reader gives every complete chunk, judged
// against ffmpeg's own reading of the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/avi/avi_container.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/pcm_format.h"

namespace vexlo::test {
namespace {

// What a killed recording must have written: well over ten audio chunks of
// GStreamer's (4 KiB of PCM, a few hundred bytes of MP3). mencoder's PCM
// chunks are 88,200 bytes, so its recordings wait for more.
constexpr std::uint64_t kRecordedBytesBeforeKill = 56 * 1024;
constexpr std::uint64_t kMencoderPcmBytesBeforeKill = 2 * 1024 * 1024;

// Runs `command` (with {out} standing for the output path) unless the
// fixture exists; with killAfter, kills it with SIGKILL after that many
// seconds and insists that it was still running then.
std::filesystem::path MakeRecording(const std::string& name, const std::string& command,
                                    const char* killAfter,
                                    std::uint64_t bytesBeforeKill = kRecordedBytesBeforeKill) {
    const std::filesystem::path target = std::filesystem::path(VEXLO_FIXTURE_DIR) / name;
    if (std::filesystem::exists(target)) return target;
    const std::filesystem::path partial =
        target.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".partial.avi");
    std::filesystem::remove(partial);
    // Whatever was derived from an earlier recording of that name is stale.
    std::filesystem::remove(target.parent_path() / (target.stem().string() + ".packets"));
    std::string line = command;
    line.replace(line.find("{out}"), 5, ShellQuote(partial.string()));
    if (killAfter) {
        // Killed once it has run that long and written a fair amount: on a
        // loaded machine the writer may take a while to get going, and a
        // fixed delay would leave a recording of only a few chunks.
        const std::string out = ShellQuote(partial.string());
        line = "(" + line + ") >/dev/null 2>&1 & pid=$!; sleep " + killAfter +
               "; for i in $(seq 400); do"
               " [ \"$(stat -c %s " +
               out + " 2>/dev/null || echo 0)\" -ge " + std::to_string(bytesBeforeKill) +
               " ] && break; sleep 0.05; done;"
               " kill -KILL $pid; wait $pid";
    }
    const int status = RunCommand("sh -c " + ShellQuote(line) + " >/dev/null 2>&1");
    if (status != (killAfter ? 137 : 0) || !std::filesystem::exists(partial)) {
        std::filesystem::remove(partial);
        throw std::runtime_error("the recording did not go as planned (exit " +
                                 std::to_string(status) + "): " + line);
    }
    std::filesystem::rename(partial, target);
    return target;
}

const char kGstPcm[] = "audiotestsrc is-live=true ! audio/x-raw,rate=44100,channels=2,format=S16LE";
const char kGstMp3[] = "audiotestsrc is-live=true ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc";
const char kGstVideo[] =
    "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=25/1 ! jpegenc ! mux. ";

std::string Gst(const std::string& pipeline) {
    return "gst-launch-1.0 -q " + pipeline +
           " avimux name=mux ! filesink buffer-mode=unbuffered location={out}";
}

// A source long enough for mencoder to be stopped in the middle of it even
// on a fast machine (the video encoder options are slow on purpose).
std::string Mencoder(const std::string& audioOptions) {
    const auto source = MakeFixture("recording-source.avi",
                                    "-f lavfi -i testsrc=size=320x240:rate=25:duration=90 "
                                    "-f lavfi -i sine=frequency=440:duration=90 "
                                    "-c:v mpeg4 -q:v 2 -c:a pcm_s16le -ac 2");
    return "mencoder -really-quiet " + ShellQuote(source.string()) +
           " -of avi -ovc lavc -lavcopts vcodec=mpeg4:mbd=2:trell:cmp=2:subcmp=2:precmp=2:v4mv " +
           audioOptions + " -o {out}";
}

struct Recording {
    const char* name;
    std::function<std::filesystem::path()> make;
    bool pcm;
};

void PrintTo(const Recording& recording, std::ostream* out) { *out << recording.name; }

std::filesystem::path Killed(const char* name, const std::string& command, const char* after,
                             std::uint64_t bytesBeforeKill = kRecordedBytesBeforeKill) {
    return MakeRecording(name, command, after, bytesBeforeKill);
}

Bytes FfmpegPackets(const std::filesystem::path& avi) {
    return ReadFileBytes(
        MakeFixture(avi.stem().string() + ".packets",
                    "-i " + ShellQuote(avi.string()) + " -map 0:a -c:a copy -f data"));
}

std::size_t LargestAudioChunk(const AviAudioTrack& track) {
    std::size_t largest = 0;
    for (const AudioChunk& chunk : track.chunks)
        largest = std::max<std::size_t>(largest, chunk.byteCount);
    return largest;
}

AviAudioTrack ParseFile(const std::filesystem::path& path) {
    const Bytes bytes = ReadFileBytes(path);
    MemoryByteSource source(
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                               reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));
    auto track = ParseAviAudioTrack(source);
    if (!track) throw std::runtime_error(Describe(track.error().detail));
    return std::move(*track);
}

class InterruptedRecordings : public ::testing::TestWithParam<Recording> {};

TEST_P(InterruptedRecordings, GiveEveryCompleteChunkWithOneWarning) {
    const auto path = GetParam().make();
    const AviAudioTrack track = ParseFile(path);
    const auto out_of_date =
        std::count_if(track.notes.begin(), track.notes.end(), [](const auto& note) {
            return note.starts_with(
                "the file's sizes are out of date (an interrupted recording?): ");
        });
    EXPECT_EQ(out_of_date, 1);
    for (const auto& note : track.notes)
        EXPECT_EQ(note.find(" claims "), std::string::npos) << note;

    PAVISTREAM raw = nullptr;
    ASSERT_EQ(
        AVIStreamOpenFromFileA(&raw, path.c_str(), streamtypeAUDIO, 0, OF_SHARE_DENY_NONE, nullptr),
        AVIERR_OK);
    StreamHandle stream(raw);
    const Bytes ours = ReadWholeTrack(stream.get());
    const Bytes theirs = FfmpegPackets(path);
    // ffmpeg may leave out the last, cut chunk; otherwise the same bytes.
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_LE(ours.size() - theirs.size(), LargestAudioChunk(track));
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin()));
    if (GetParam().pcm) {
        EXPECT_EQ(ours.size() % 4, 0u);  // whole sample frames
    }
    // A second or so was recorded; at least a few tenths of it are complete.
    EXPECT_GT(track.chunks.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, InterruptedRecordings,
    ::testing::Values(
        Recording{
            "GstPcm",
            [] { return Killed("rec-gst-pcm.avi", Gst(std::string(kGstPcm) + " ! mux."), "1"); },
            true},
        Recording{
            "GstMp3",
            [] { return Killed("rec-gst-mp3.avi", Gst(std::string(kGstMp3) + " ! mux."), "1.5"); },
            false},
        Recording{"GstVideoPcm",
                  [] {
                      return Killed("rec-gst-video-pcm.avi",
                                    Gst(kGstVideo + std::string(kGstPcm) + " ! mux."), "1");
                  },
                  true},
        Recording{"GstVideoMp3",
                  [] {
                      return Killed("rec-gst-video-mp3.avi",
                                    Gst(kGstVideo + std::string(kGstMp3) + " ! mux."), "1.5");
                  },
                  false},
        Recording{"MencoderPcm",
                  [] {
                      return Killed("rec-mencoder-pcm.avi", Mencoder("-oac pcm"), "1.5",
                                    kMencoderPcmBytesBeforeKill);
                  },
                  true},
        Recording{"MencoderMp3",
                  [] { return Killed("rec-mencoder-mp3.avi", Mencoder("-oac mp3lame"), "1.5"); },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// mencoder stores AC-3 copied from a WAV file with dwSampleSize = nBlockAlign
// = 3840, which is no frame size: the track's last partial "sample" must be
// decoded too.
TEST(FramedAudioWithALargeSampleSize, DecodesToTheLengthFfmpegDecodes) {
    const auto wave =
        MakeFixture("rec-ac3.wav",
                    "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -ac 2 -c:a ac3");
    const auto video = MakeFixture("rec-ac3-video.avi",
                                   "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v mpeg4");
    const auto path =
        MakeRecording("rec-mencoder-ac3.avi",
                      "mencoder -really-quiet " + ShellQuote(video.string()) + " -audiofile " +
                          ShellQuote(wave.string()) + " -of avi -ovc copy -oac copy -o {out}",
                      nullptr);
    const Bytes bytes = ReadFileBytes(path);
    const auto strh = FindChunk(bytes, "strh", 1);
    ASSERT_EQ(GetU32(bytes, strh.offset + 8 + 44), 3840u);  // dwSampleSize as the issue describes
    const std::size_t theirs =
        ReadFileBytes(MakeFixture("rec-mencoder-ac3.s16", "-i " + ShellQuote(path.string()) +
                                                              " -map 0:a -f s16le -ac 2 -ar 48000"))
            .size();

    PAVISTREAM raw = nullptr;
    ASSERT_EQ(
        AVIStreamOpenFromFileA(&raw, path.c_str(), streamtypeAUDIO, 0, OF_SHARE_DENY_NONE, nullptr),
        AVIERR_OK);
    StreamHandle source(raw);
    EXPECT_EQ(ReadWholeTrack(source.get()), FfmpegPackets(path));
    WAVEFORMATEX target = PcmFormat(2, 48000, 16);
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeAUDIO;
    options.lpFormat = &target;
    options.cbFormat = kPcmFormatBytes;
    PAVISTREAM converted = nullptr;
    ASSERT_EQ(AVIMakeCompressedStream(&converted, source.get(), &options, nullptr), AVIERR_OK);
    StreamHandle pcm(converted);
    EXPECT_EQ(ReadWholeTrack(pcm.get()).size(), theirs);
}

}  // namespace
}  // namespace vexlo::test
