// The tool's output side, run as a process: what it does to a file already
// at the output, the checks before any work, RF64, memory while streaming,
// and signals at the moments that matter (forced, never timed).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/base/work_monitor.h"
#include "tests/avi/avi_test_files.h"
#include "tests/cli/cli_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/fuse_folder.h"
#include "tests/support/small_file_system.h"
#include "tests/support/wave_file.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path ShortFixture() {
    return MakeFixture("cli-output-s16-stereo.avi",
                       "-f lavfi -i sine=duration=1:sample_rate=22050 -ac 2 -c:a pcm_s16le");
}

// Some 40 s of 16-bit stereo at 48000 Hz: long enough to be caught writing.
fs::path LongFixture() {
    return MakeFixture("cli-output-pcm-40s.avi",
                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 -ac 2 "
                       "-c:a pcm_s16le");
}

constexpr std::uint16_t kWaveFormatALaw = 6;

// `chunks` audio chunks of `chunkBytes` bytes each of 8-bit A-law (a format
// whose length is known from its byte count, so nothing is decoded to count
// it), all a hole in the file.
void WriteSparseALaw(const fs::path& path, std::uint16_t channels, std::uint32_t rate,
                     std::uint32_t chunkBytes, int chunks) {
    WriteSparseAudioAvi(path, EightBitAudio(kWaveFormatALaw, channels, rate), chunkBytes, chunks);
}

std::uint64_t U64At(const std::vector<unsigned char>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
    return value;
}

std::uint32_t U32At(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(U64At(bytes, at) & 0xFFFFFFFF);
}

std::string Tag(const std::vector<unsigned char>& bytes, std::size_t at) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

// What stands at the output, what the options say, what happens.
struct ExistingCase {
    const char* name;
    const char* existing;  // "" none, "wave", "empty", "text", "folder"
    const char* options;
    int status;
    bool replaced;     // the output is the new WAVE file
    const char* says;  // on standard error, or "" for nothing
};

TEST(ToolOutput, AnExistingOutputIsReplacedSkippedOrRefusedAsAskedFor) {
    const ExistingCase cases[] = {
        {"new file", "", "", 0, true, ""},
        {"WAVE file", "wave", "", 0, true, ""},
        {"empty file", "empty", "", 0, true, ""},
        {"other file", "text", "", 1, false,
         "out.wav exists and is not a WAVE file; not replaced (--force replaces it)"},
        {"other file, forced", "text", "--force", 0, true, ""},
        {"WAVE file, no clobber", "wave", "-n", 0, false, "exists; not written (--no-clobber)"},
        {"other file, no clobber", "text", "--no-clobber", 0, false, "not written (--no-clobber)"},
        {"new file, no clobber", "", "-n", 0, true, ""},
        {"folder", "folder", "--force", 1, false, "the output cannot be written there"},
    };
    const auto avi = ShortFixture();
    const std::vector<unsigned char> oldWave{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::vector<unsigned char> text{'n', 'o', 't', 'e', 's', '\n'};
    for (const ExistingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path output = dir / "out.wav";
        const std::string existing = c.existing;
        if (existing == "wave") WriteFileBytes(output, oldWave);
        if (existing == "empty") WriteFileBytes(output, {});
        if (existing == "text") WriteFileBytes(output, text);
        if (existing == "folder") fs::create_directory(output);
        const auto run = RunTool(std::string(c.options) + " " + Q(avi) + " " + Q(output));
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.says) {
            EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        if (existing == "folder") continue;
        const auto wave = ReadWaveFile(output);
        EXPECT_EQ(wave.has_value(), c.replaced);
        if (!c.replaced && existing == "wave") { EXPECT_EQ(ReadFileBytes(output), oldWave); }
        if (!c.replaced && existing == "text") {
            EXPECT_EQ(ReadFileBytes(output), text);
            EXPECT_FALSE(Has(run.err, "I/O error")) << run.err;  // a choice, not a fault
        }
    }
}

// The output is checked before the input is touched: with an input that
// does not exist, each of these says what is wrong with the output.
TEST(ToolOutput, ABadOutputIsFoundBeforeTheInputIsOpened) {
    TempDir dir;
    const fs::path missingInput = dir / "missing.avi";
    fs::create_directory(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms(0555));
    const auto avi = ShortFixture();
    struct Case {
        std::string arguments;
        const char* says;
    } cases[] = {
        {Q(missingInput) + " " + Q(dir / "nowhere" / "out.wav"),
         "the output cannot be written there"},
        {Q(missingInput) + " " + Q(dir / "read-only" / "out.wav"),
         "the output cannot be written there"},
        {"--force " + Q(avi) + " " + Q(avi), "the output is the input file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        if (RunningAsRoot() && Has(c.arguments, "read-only")) continue;  // root writes anywhere
        const auto run = RunTool("--verbose " + c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_TRUE(Has(run.err, "ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」")) << run.err;
        // The input was not looked at: no word of its own failure to open.
        EXPECT_FALSE(Has(run.err, "cannot open " + missingInput.string())) << run.err;
    }
    EXPECT_TRUE(ReadWaveFile(avi) == std::nullopt);  // the input is still the AVI file
    fs::permissions(dir / "read-only", fs::perms(0755));
}

// A disk too small for the whole file is found before any work: the size
// needed and the space free, and nothing written there.
TEST(ToolOutput, AFullDiskIsFoundBeforeTheWork) {
    SmallFileSystem disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const auto run = RunTool(Q(ShortFixture()) + " " + Q(disk / "out.wav"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "no space left on the device")) << run.err;
    EXPECT_TRUE(Has(run.err, "and its file system has only 65536 free")) << run.err;
    EXPECT_TRUE(fs::is_empty(disk.path()));
}

// RF64 when asked: the ds64 chunk's sizes, and ffmpeg and sox read the same
// samples as from the plain file.
TEST(ToolOutput, Rf64FilesCarryTheirSizesInDs64AndAreReadByOthers) {
    const auto avi = ShortFixture();
    TempDir dir;
    ASSERT_EQ(RunTool(Q(avi) + " " + Q(dir / "plain.wav")).status, 0);
    const auto rf64Run = RunTool("--rf64 always " + Q(avi) + " " + Q(dir / "rf64.wav"));
    ASSERT_EQ(rf64Run.status, 0) << rf64Run.err;
    const auto plain = ReadWaveFile(dir / "plain.wav");
    ASSERT_TRUE(plain);
    const auto rf64 = ReadFileBytes(dir / "rf64.wav");
    ASSERT_EQ(rf64.size(), 80 + plain->data.size());
    EXPECT_EQ(Tag(rf64, 0), "RF64");
    EXPECT_EQ(U32At(rf64, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Tag(rf64, 12), "ds64");
    EXPECT_EQ(U32At(rf64, 16), 28u);
    EXPECT_EQ(U64At(rf64, 20), rf64.size() - 8);
    EXPECT_EQ(U64At(rf64, 28), plain->data.size());
    EXPECT_EQ(U64At(rf64, 36), plain->data.size() / 4);
    EXPECT_EQ(Tag(rf64, 48), "fmt ");
    EXPECT_EQ(Tag(rf64, 72), "data");
    EXPECT_EQ(U32At(rf64, 76), 0xFFFFFFFFu);
    EXPECT_TRUE(std::equal(plain->data.begin(), plain->data.end(), rf64.begin() + 80));

    const auto decoded = RunShell("ffmpeg -hide_banner -loglevel error -nostdin -y -i " +
                                  Q(dir / "rf64.wav") + " -c:a pcm_s16le " + Q(dir / "back.wav"));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const auto back = ReadAnyWaveFile(dir / "back.wav");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->data == plain->data);
    const auto sox = RunShell("sox " + Q(dir / "rf64.wav") + " -t raw " + Q(dir / "sox.raw"));
    ASSERT_EQ(sox.status, 0) << sox.err;
    EXPECT_TRUE(ReadFileBytes(dir / "sox.raw") == plain->data);
}

// A source of more than 2 GiB opens and streams, and its result of more than
// 4 GiB gets an RF64 header by default; with --rf64 never it is refused
// before anything is written. Only the header and the first megabytes are
// read back: the rest belongs to the benchmarks.
TEST(ToolOutput, LongSourcesStreamAndResultsOver4GiBAreRf64) {
    TempDir dir;
    const fs::path avi = dir / "sparse.avi";
    constexpr std::uint32_t kChunkBytes = 1'200'000'000;  // 3 h 28 min of A-law stereo 48 kHz
    WriteSparseALaw(avi, 2, 48000, kChunkBytes, 2);
    const std::uint64_t dataBytes = std::uint64_t{kChunkBytes} * 2 * 2;  // 16 bits a sample
    const auto head =
        RunShell(Tool() + " -r 48000 " + Q(avi) + " - | head -c 4000000 >" + Q(dir / "head"));
    const auto header = ReadFileBytes(dir / "head");
    ASSERT_EQ(header.size(), 4000000u) << head.err;
    EXPECT_EQ(Tag(header, 0), "RF64");
    EXPECT_EQ(U64At(header, 20), dataBytes + 72);
    EXPECT_EQ(U64At(header, 28), dataBytes);
    EXPECT_EQ(U64At(header, 36), dataBytes / 4);

    const auto never = RunTool("--rf64 never -r 48000 " + Q(avi) + " " + Q(dir / "out.wav"));
    EXPECT_EQ(never.status, 1);
    EXPECT_TRUE(Has(never.err, "more than a WAVE file holds (4294967259 bytes)")) << never.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// Streaming a long track holds a bounded amount of memory, whatever its
// length: at most 64 MB and 16 MB per thread. (The whole result here is
// 690 MB.)
TEST(ToolOutput, MemoryStaysBoundedWhileStreamingALongTrack) {
    TempDir dir;
    const fs::path avi = dir / "sparse.avi";
    WriteSparseALaw(avi, 2, 48000, 2 * 48000 * 1800, 1);  // an hour of A-law stereo
    for (const char* rate : {"48000", "44100"}) {
        SCOPED_TRACE(rate);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl(VEXLO_EXTRACT_TOOL, VEXLO_EXTRACT_TOOL, "-r", rate, avi.c_str(), "-",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_EQ(ShellStatus(status), 0);
        const unsigned threads = std::min(AvailableCores(), 8u);
        const long boundKb = (64 + 16 * static_cast<long>(threads)) * 1024;
        EXPECT_LE(usage.ru_maxrss, boundKb) << "threads " << threads;
    }
}

// SIGTERM just before the new file would take the old one's place keeps the
// old file, and the tool ends by the signal; once the new file has taken its
// place, the tool says so and ends with 0.
TEST(ToolOutput, ASignalAtTheCommitKeepsTheOldFileOrSaysTheNewOneWasWritten) {
    const auto avi = ShortFixture();
    const std::vector<unsigned char> oldWave{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const char* moment : {"before-commit", "after-commit"}) {
        SCOPED_TRACE(moment);
        TempDir dir;
        const fs::path output = dir / "out.wav";
        WriteFileBytes(output, oldWave);
        const auto run = RunShell(ShellQuote(VEXLO_TOOL_WITH_SIGNAL_AT_COMMIT) + " " + moment +
                                  " " + Q(avi) + " " + Q(output));
        const bool before = std::string(moment) == "before-commit";
        EXPECT_EQ(run.status, before ? 128 + SIGTERM : 0) << run.err;
        if (before) {
            EXPECT_EQ(ReadFileBytes(output), oldWave);
        } else {
            EXPECT_TRUE(ReadWaveFile(output));
            EXPECT_TRUE(Has(run.err, "out.wav: written before the interrupt")) << run.err;
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1u);  // nothing beside the output
    }
}

// A reader of standard output that stops reading holds no write: SIGTERM
// ends the tool soon, by the signal. Without the wait that looks at the
// cancel the tool would stay in its write for good.
TEST(ToolOutput, SigtermEndsTheToolWhileStandardOutputIsStalled) {
    const auto avi = LongFixture();
    Child tool({VEXLO_EXTRACT_TOOL, avi.string(), "-"}, false);
    // Stalled: the pipe holds what it can and nothing more comes.
    const int pipe = tool.OutputDescriptor();
    int pending = 0;
    int unchanged = 0;
    for (int i = 0; i < 600 && unchanged < 5; ++i) {
        std::this_thread::sleep_for(50ms);
        int now = 0;
        ASSERT_EQ(::ioctl(pipe, FIONREAD, &now), 0);
        unchanged = now == pending && now >= 65536 ? unchanged + 1 : 0;
        pending = now;
    }
    ASSERT_EQ(unchanged, 5) << pending << " bytes in the pipe";
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
    const int status = tool.Wait();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(ShellStatus(status), 128 + SIGTERM);
    // The wait looks at the cancel every 100 ms; the rest is the end of the
    // process. Well under a second even on a busy machine.
    EXPECT_LT(took, 2s);
}

// Killed outright while writing standard output, the tool leaves nothing
// anywhere: it makes no file of its own for it.
TEST(ToolOutput, SigkillWithStandardOutputLeavesNothingInTheTemporaryFolder) {
    const auto avi = LongFixture();
    TempDir dir;
    fs::create_directory(dir / "tmp");
    const fs::path pidFile = dir / "pid";
    const auto run = RunShell("{ TMPDIR=" + Q(dir / "tmp") + " " + Tool() + " " + Q(avi) +
                              " - & echo $! >" + Q(pidFile) +
                              "; wait; } | { head -c 1000000 "
                              ">/dev/null; kill -KILL $(cat " +
                              Q(pidFile) + "); }");
    EXPECT_EQ(Text(dir / "pid").empty(), false) << run.err;
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// When the output folder of a batch goes away, the batch stops with one
// message and reads no further input. The folder is removed at the first
// file's commit, through the platform's hook.
TEST(ToolOutput, ABatchStopsAtOnceWhenItsFolderIsGone) {
    const auto avi = ShortFixture();
    TempDir dir;
    fs::create_directory(dir / "out");
    std::string inputs;
    for (int i = 0; i < 4; ++i) {
        const auto link = dir / ("clip" + std::to_string(i) + ".avi");
        fs::create_symlink(avi, link);
        inputs += " " + Q(link);
    }
    const auto run =
        RunShell(ShellQuote(VEXLO_TOOL_WITH_SIGNAL_AT_COMMIT) + " remove-folder-at-commit " +
                 Q(dir / "out") + " -j 1 -d " + Q(dir / "out") + inputs);
    EXPECT_EQ(run.status, 1);
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (auto at = run.err.find(part); at != std::string::npos; at = run.err.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("the output folder is gone"), 1u) << run.err;
    EXPECT_EQ(count("clip0.avi: "), 1u) << run.err;  // the file being written fails
    EXPECT_EQ(count("clip1.avi"), 0u) << run.err;    // the others are not read at all
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A path that names a descriptor is a file someone else opened: a failure
// leaves it as it was (never emptied), and a written result goes where the
// descriptor points, after what it holds when it was opened for appending.
TEST(ToolOutput, DescriptorPathsAreNeverEmptiedAndWrittenWhereTheyPoint) {
    TempDir dir;
    const auto avi = ShortFixture();
    const fs::path notAvi = dir / "notes.avi";
    WriteFileBytes(notAvi, {'n', 'o', 't', ' ', 'a', 'v', 'i', '\n'});
    ASSERT_EQ(RunTool(Q(avi) + " " + Q(dir / "plain.wav")).status, 0);
    const auto wave = ReadFileBytes(dir / "plain.wav");
    const std::vector<unsigned char> log{'l', 'o', 'g', '\n'};
    std::vector<unsigned char> appended = log;
    appended.insert(appended.end(), wave.begin(), wave.end());

    const fs::path keep = dir / "keep.wav";
    struct Case {
        const char* what;
        std::string command;  // the tool's arguments and the redirections
        int status;
        std::vector<unsigned char> keepHolds;
    } cases[] = {
        {"a failure through /dev/stdout >>", Q(notAvi) + " /dev/stdout >>" + Q(keep), 1, wave},
        {"a failure through /proc/self/fd/3 3<>", Q(notAvi) + " /proc/self/fd/3 3<>" + Q(keep), 1,
         wave},
        {"a failure through /dev/fd/3 3>>", Q(notAvi) + " /dev/fd/3 3>>" + Q(keep), 1, wave},
        {"a result through /dev/stdout >>", Q(avi) + " /dev/stdout >>" + Q(keep), 0, {}},
        {"a result through /dev/fd/3 3>>", Q(avi) + " /dev/fd/3 3>>" + Q(keep), 0, {}},
        {"a refusal of a descriptor open for reading", Q(avi) + " /dev/fd/3 3<" + Q(keep), 1, wave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(keep, c.status == 0 ? log : wave);
        const auto run = RunShell(Tool() + " " + c.command);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(ReadFileBytes(keep), c.status == 0 ? appended : c.keepHolds);
    }
}

// Where the tool writes, and whether FUSE can be had here.
struct Folder {
    const char* name;
    bool onFuse;
};

class ReplaceRulesAtTheCommit : public ::testing::TestWithParam<Folder> {};

// The rules checked before the work hold when the file takes its place: a
// file that another program puts at the output meanwhile is kept (the run
// fails, or with -n is skipped), and so is one that took a WAVE file's
// place. Nothing of ours is left beside it.
TEST_P(ReplaceRulesAtTheCommit, AFileThatTookTheOutputMeanwhileIsKept) {
    TempDir dir;
    fs::path folder = dir / "lower";
    fs::create_directory(folder);
    std::optional<FuseFolder> fuse;
    if (GetParam().onFuse) {
        fuse.emplace(folder, dir / "mount");
        if (!fuse->mounted()) GTEST_SKIP() << fuse->why;
        folder = dir / "mount";
    }
    const auto avi = ShortFixture();
    const std::vector<unsigned char> oldWave{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::vector<unsigned char> other{'t', '\n'};
    struct Case {
        const char* what;
        bool waveThere;
        const char* options;
        int status;
        const char* says;
    } cases[] = {
        {"nothing there", false, "", 1, "the output was changed by another program meanwhile"},
        {"nothing there, -n", false, "-n", 0, "exists; not written (--no-clobber)"},
        {"a WAVE file there", true, "", 1, "was replaced or removed by another program"},
        {"a WAVE file there, --force", true, "--force", 1,
         "was replaced or removed by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path output = folder / "out.wav";
        std::error_code ignored;
        fs::remove(output, ignored);
        if (c.waveThere) WriteFileBytes(output, oldWave);
        const auto run =
            RunShell(ShellQuote(VEXLO_TOOL_WITH_SIGNAL_AT_COMMIT) + " replace-output-at-commit " +
                     Q(output) + " " + c.options + " " + Q(avi) + " " + Q(output));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(Has(run.err, c.says)) << run.err;
        EXPECT_EQ(ReadFileBytes(output), other);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
        EXPECT_EQ(entries, 1u);  // nothing beside the output
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, ReplaceRulesAtTheCommit,
                         ::testing::Values(Folder{"Local", false}, Folder{"Fuse", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// 18 minutes of 16-bit stereo at 48000 Hz (207 MB): more than the copy reads
// ahead while its first block goes out.
fs::path LargeFixture() {
    return MakeFixture("stream-pcm-18min.avi",
                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1080 -ac 2 "
                       "-c:a pcm_s16le");
}

// A result that a shrinking input cut short, on standard output or a pipe,
// is padded with silence to what its header announced: its own exit status
// and its warnings tell a script so, even with --quiet.
TEST(ToolOutput, ResultsPaddedWithSilenceExitWithTheirOwnStatusEvenWhenQuiet) {
    TempDir dir;
    const fs::path input = dir / "in.avi";
    struct Case {
        const char* what;
        const char* output;       // the tool's OUTPUT
        std::string destination;  // where its standard output goes
    } cases[] = {
        {"standard output, a file", "-", ">" + Q(dir / "out.wav")},
        {"standard output, a pipe", "-", "| cat >" + Q(dir / "out.wav")},
        {"/dev/stdout, a pipe", "/dev/stdout", "| cat >" + Q(dir / "out.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file(LargeFixture(), input, fs::copy_options::overwrite_existing);
        const fs::path status = dir / "status";
        const auto run =
            RunShell("{ " + ShellQuote(VEXLO_TOOL_WITH_SIGNAL_AT_COMMIT) +
                     " shrink-input-after-first-block " + Q(input) + " -q " + Q(input) + " " +
                     c.output + "; echo $? >" + Q(status) + "; } " + c.destination);
        EXPECT_EQ(ReadFileBytes(status), (std::vector<unsigned char>{'3', '\n'})) << run.err;
        EXPECT_TRUE(Has(run.err, "are silence, as the header announced them")) << run.err;
        EXPECT_TRUE(Has(run.err, "the input ended early")) << run.err;
        std::string why;
        EXPECT_TRUE(ReadWaveFile(dir / "out.wav", &why)) << why;  // as long as it says
    }
}

}  // namespace
}  // namespace vexlo::test
