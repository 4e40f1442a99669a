// The command-line tool as scripts use it: exit statuses, messages, output.
#include <gtest/gtest.h>

#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

struct Run {
    int status;
    std::string err;
    std::string out;
};

Run RunTool(const std::string& arguments) {
    TempDir dir;
    const std::string command = std::string(VEXLO_EXTRACT_TOOL) + " " + arguments + " >" +
                                ShellQuote((dir / "out").string()) + " 2>" +
                                ShellQuote((dir / "err").string());
    Run run;
    run.status = RunCommand(command);
    const auto err = ReadFileBytes(dir / "err");
    const auto out = ReadFileBytes(dir / "out");
    run.err.assign(err.begin(), err.end());
    run.out.assign(out.begin(), out.end());
    return run;
}

TEST(CommandLineTool, UsageErrorsExitWithTwo) {
    for (const char* arguments : {"", "only-one.avi", "--channels 3 a.avi b.wav", "--bits 12 a.avi b.wav",
                                  "--rate fast a.avi b.wav", "--volume 2 a.avi b.wav", "--rate"}) {
        SCOPED_TRACE(arguments);
        const auto run = RunTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: vexlo-extract"), std::string::npos);
    }
}

TEST(CommandLineTool, HelpPrintsUsage) {
    const auto run = RunTool("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("usage: vexlo-extract"), std::string::npos);
}

TEST(CommandLineTool, FailureExitsWithOneAndSaysWhy) {
    TempDir dir;
    const auto run = RunTool(ShellQuote((dir / "missing.avi").string()) + " " +
                             ShellQuote((dir / "out.wav").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("エラー: 「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。"), std::string::npos);
    EXPECT_NE(run.err.find("vexlo-extract: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST(CommandLineTool, ExtractsWithTheGivenFormat) {
    const auto avi = MakeFixture("cli-s16-mono.avi",
                                 "-f lavfi -i sine=duration=1:sample_rate=16000 -c:a pcm_s16le");
    TempDir dir;
    const auto out = dir / "out.wav";
    const auto run = RunTool("--channels=1 --bits 16 --rate 16000 -- " + ShellQuote(avi.string()) + " " +
                             ShellQuote(out.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto wave = ReadWaveFile(out);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->samplesPerSec, 16000u);
    EXPECT_EQ(wave->data.size(), 32000u);
}

// An interrupted download: the audio up to the cut, and a warning that says
// where the file ends.
TEST(CommandLineTool, CutOffFileGivesTheAudioBeforeTheCutWithAWarning) {
    const auto avi = MakeFixture("cli-cut-source.avi",
                                 "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 "
                                 "-f lavfi -i sine=duration=4:sample_rate=22050 "
                                 "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_u8");
    TempDir dir;
    auto bytes = ReadFileBytes(avi);
    bytes.resize(bytes.size() / 2);
    const auto cut = dir / "cut.avi";
    WriteFileBytes(cut, bytes);
    const auto out = dir / "out.wav";
    const auto run = RunTool("--channels 1 --bits 8 --rate 22050 " + ShellQuote(cut.string()) + " " +
                             ShellQuote(out.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
    const auto wave = ReadWaveFile(out);
    ASSERT_TRUE(wave);
    EXPECT_GT(wave->data.size(), 22050u / 2);  // well over a quarter of the 4 s
    EXPECT_LT(wave->data.size(), 22050u * 4);
}

}  // namespace
}  // namespace vexlo::test
