// A streamed extraction whose input shrinks while it is read: what was read
// is kept. A file's header is corrected to it; standard output, whose header
// is already out, is filled with silence to the length it announced.
#include "cli/stream_extraction.h"
#include "engine/extraction_outcome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::cli {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;

// 18 minutes of 16-bit stereo at 48000 Hz, 207 MB: twice what the copy
// reads ahead (three blocks of 32 MiB) while it writes its first block.
fs::path Fixture() {
    return test::MakeFixture("stream-pcm-18min.avi",
                             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1080 -ac 2 "
                             "-c:a pcm_s16le");
}

StreamRequest CopyOf(const fs::path& input, const fs::path& output) {
    StreamRequest request;
    request.input = input.string();
    request.output = output.string();
    request.channels = 2;
    request.bitsPerSample = 16;
    request.samplesPerSec = 48000;
    return request;
}

// Cuts the input to 60 % once the first block is written: beyond what was
// read by then, so the reads meet the new end.
AfterBlockHook ShrinkAfterTheFirstBlock(const fs::path& input) {
    return [input, done = false](std::uint64_t) mutable {
        if (!done) fs::resize_file(input, fs::file_size(input) * 6 / 10);
        done = true;
    };
}

// A copy of the fixture in `dir` (the tests shrink it), and its whole extraction.
struct Input {
    fs::path avi;
    std::vector<unsigned char> whole;  // the file its extraction writes
};

Input CopyAndExtract(const TempDir& dir) {
    Input input{dir / "in.avi", {}};
    fs::copy_file(Fixture(), input.avi);
    WorkMonitor monitor;
    EXPECT_TRUE(StreamExtraction(CopyOf(input.avi, dir / "whole.wav"), monitor, nullptr));
    input.whole = ReadFileBytes(dir / "whole.wav");
    return input;
}

bool Warned(const ExtractionOutcome& outcome, const std::string& part) {
    return std::any_of(outcome.warnings.begin(), outcome.warnings.end(),
                       [&](const std::string& w) { return w.find(part) != std::string::npos; });
}

TEST(StreamExtraction, ATrackThatEndsEarlyGivesAFileWithTheHeaderOfWhatWasRead) {
    TempDir dir;
    const Input in = CopyAndExtract(dir);
    const fs::path& input = in.avi;
    const auto expected = test::ReadWaveFile(dir / "whole.wav");
    ASSERT_TRUE(expected);

    WorkMonitor monitor;
    std::uint64_t samplesWritten = 0;
    const ExtractionOutcome outcome = CollectExtraction([&] {
        return StreamExtraction(CopyOf(input, dir / "cut.wav"), monitor, nullptr,
                                ShrinkAfterTheFirstBlock(input), &samplesWritten);
    });
    ASSERT_TRUE(outcome.written) << (outcome.failure ? outcome.failure->message : "");
    EXPECT_TRUE(Warned(outcome, "the input ended early")) << outcome.warnings.size();
    EXPECT_TRUE(Warned(outcome, "the header counts the"));
    const auto cut = test::ReadWaveFile(dir / "cut.wav");
    ASSERT_TRUE(cut);  // its sizes agree with its length
    EXPECT_EQ(cut->data.size(), samplesWritten);
    EXPECT_GT(cut->data.size(), 0u);
    EXPECT_LT(cut->data.size(), expected->data.size());
    EXPECT_TRUE(std::equal(cut->data.begin(), cut->data.end(), expected->data.begin()));
}

TEST(StreamExtraction, ATrackThatEndsEarlyOnStandardOutputIsFilledWithSilence) {
    TempDir dir;
    const Input in = CopyAndExtract(dir);
    const fs::path& input = in.avi;
    const std::vector<unsigned char>& expected = in.whole;

    // Standard output is a file here, for the time of the extraction.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open((dir / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    StdoutTarget standardOutput;
    standardOutput.Open();
    WorkMonitor monitor;
    const ExtractionOutcome outcome = CollectExtraction([&] {
        return StreamExtraction(CopyOf(input, ""), monitor, &standardOutput,
                                ShrinkAfterTheFirstBlock(input));
    });
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    ASSERT_TRUE(outcome.written) << (outcome.failure ? outcome.failure->message : "");
    EXPECT_TRUE(Warned(outcome, "are silence, as the header announced them"));
    const auto out = ReadFileBytes(dir / "out.wav");
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 44, expected.begin()));  // as announced
    // What was read, then silence.
    const auto silence =
        std::find_if(out.begin() + 44, out.end(), [&, i = 44](unsigned char b) mutable {
            return b != expected[static_cast<std::size_t>(i++)];
        });
    EXPECT_GT(silence - out.begin(), 44 + (16 << 20) - 1);
    EXPECT_TRUE(std::all_of(silence, out.end(), [](unsigned char b) { return b == 0; }));
}

}  // namespace
}  // namespace vexlo::cli
