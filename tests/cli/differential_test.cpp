// The command-line tool streams where the dialog's engine holds the whole
// track: for every kind of source and every request the two must write the
// same file, byte for byte. The engine runs here on one thread (its monitor's
// thread limit), the tool as a process on as many as it likes, so the bytes
// are also shown not to depend on the number of cores. The sources are long
// enough to be cut into several pieces at every request.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

struct Source {
    const char* name;
    int channels;
    int rate;
    std::string encode;
    int keptPercent = 100;  // less: the file cut off there, as a recording cut short
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

constexpr int kSeconds = 70;

// A minute and more of a wavering tone with noise, the encoders' real work.
fs::path MakeSource(const Source& source) {
    std::string name = std::string("differential") + source.encode + "-" +
                       std::to_string(source.channels) + "-" + std::to_string(source.rate);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return MakeFixture(
        name + ".avi",
        "-f lavfi -i " +
            ShellQuote("aevalsrc=0.3*sin(2*PI*(300+40*sin(t))*t)+"
                       "0.05*random(0):s=" +
                       std::to_string(source.rate) + ":d=" + std::to_string(kSeconds)) +
            " -ac " + std::to_string(source.channels) + " " + source.encode);
}

class ToolAgainstEngine : public ::testing::TestWithParam<Source> {};

TEST_P(ToolAgainstEngine, WritesTheSameFileForEveryRequest) {
    TempDir dir;
    fs::path avi = MakeSource(GetParam());
    const int keptPercent = GetParam().keptPercent;
    if (keptPercent < 100) {
        fs::copy_file(avi, dir / "cut.avi");
        avi = dir / "cut.avi";
        fs::resize_file(avi, fs::file_size(avi) * keptPercent / 100);
    }
    const std::size_t leastBytes =
        static_cast<std::size_t>(kSeconds * keptPercent / 100 - 2) * 8000;
    int compared = 0;
    for (const int channels : {1, 2}) {
        for (const int bits : {8, 16}) {
            for (const int rate : {8000, 22050, 44100, 48000}) {
                const std::string request = std::to_string(channels) + "/" + std::to_string(bits) +
                                            "/" + std::to_string(rate);
                SCOPED_TRACE(request);
                const fs::path engine = dir / "engine.wav";
                const fs::path tool = dir / "tool.wav";
                WorkMonitor oneThread;
                oneThread.SetThreadLimit(1);
                int written = 0;
                {
                    ScopedWorkMonitor installed(&oneThread);
                    written = ExtractWave(avi.string(), engine.string(), 0, channels, bits, rate);
                }
                const int status = RunCommand(
                    ShellQuote(VEXLO_EXTRACT_TOOL) + " -q -c " + std::to_string(channels) + " -b " +
                    std::to_string(bits) + " -r " + std::to_string(rate) + " " +
                    ShellQuote(avi.string()) + " " + ShellQuote(tool.string()));
                ASSERT_EQ(written, 1)
                    << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
                ASSERT_EQ(status, 0);
                const auto engineBytes = ReadFileBytes(engine);
                const auto toolBytes = ReadFileBytes(tool);
                ASSERT_GT(engineBytes.size(), leastBytes);
                EXPECT_TRUE(engineBytes == toolBytes)
                    << "engine " << engineBytes.size() << " bytes, tool " << toolBytes.size();
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 16);
}

// One of each kind of source the decoders take: PCM copied and converted,
// the framed codecs (cut at their packets), the block codecs and the
// companded ones (converted in one run), Vorbis (its packets behind their
// lengths, converted in one run), and files cut off mid-write.
const Source kSources[] = {
    {"pcm-s16-stereo-44100", 2, 44100, "-c:a pcm_s16le"},
    {"pcm-u8-mono-22050", 1, 22050, "-c:a pcm_u8"},
    {"pcm-s24-stereo-48000", 2, 48000, "-c:a pcm_s24le"},
    {"pcm-s16-6ch-48000", 6, 48000, "-c:a pcm_s16le"},
    {"mp3-cbr-stereo-44100", 2, 44100, "-c:a libmp3lame -b:a 128k"},
    {"mp3-vbr-mono-48000", 1, 48000, "-c:a libmp3lame -q:a 4"},
    {"mp2-stereo-48000", 2, 48000, "-c:a mp2 -b:a 192k"},
    {"ac3-5.1-48000", 6, 48000, "-c:a ac3 -b:a 448k"},
    {"dts-stereo-48000", 2, 48000, "-strict -2 -c:a dca -b:a 768k"},
    {"adpcm-ms-stereo-22050", 2, 22050, "-c:a adpcm_ms"},
    {"adpcm-ima-mono-44100", 1, 44100, "-c:a adpcm_ima_wav"},
    {"alaw-stereo-8000", 2, 8000, "-c:a pcm_alaw"},
    {"mulaw-mono-8000", 1, 8000, "-c:a pcm_mulaw"},
    {"aac-stereo-44100", 2, 44100, "-c:a aac -b:a 128k"},
    {"vorbis-stereo-44100", 2, 44100, "-c:a libvorbis"},
    {"pcm-s16-mono-1000", 1, 1000, "-c:a pcm_s16le"},
    {"ac3-5.1-cut-off", 6, 48000, "-c:a ac3 -b:a 448k", 60},
    {"pcm-s16-stereo-cut-off", 2, 44100, "-c:a pcm_s16le", 60},
    {"vorbis-mono-48000-cut-off", 1, 48000, "-c:a libvorbis", 60},
};

INSTANTIATE_TEST_SUITE_P(Sources, ToolAgainstEngine, ::testing::ValuesIn(kSources),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace vexlo::test
