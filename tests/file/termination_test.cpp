// Termination signals in the middle of a write: the old file stays as it was,
// nothing is left beside it, and the process ends by the signal (a shell sees
// 128 + n: 130 for SIGINT, 143 for SIGTERM).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/file/folder_entries.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(200us);
    }
    return false;
}

bool HasTemporaryName(const fs::path& dir) {
    for (const auto& name : FolderEntries(dir)) {
        if (name.starts_with(".vexlo-")) return true;
    }
    return false;
}

const std::vector<unsigned char> kOldContent = {'o', 'l', 'd'};

// The probe with named temporaries, fed by the test: the signal comes while
// the temporary file exists and the probe waits for more input.
TEST(Termination, FirstSignalStopsTheWriteCooperativelyAndTheProcessEndsByIt) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        TempDir dir;
        const auto target = dir / "out.wav";
        WriteFileBytes(target, kOldContent);
        Child probe({VEXLO_ATOMIC_FILE_PROBE, "--named", target.string()}, false);
        ASSERT_EQ(probe.ReadLine(), "named");
        ASSERT_TRUE(probe.Send(std::string(100000, 'n')));
        ASSERT_TRUE(WaitFor([&] { return HasTemporaryName(dir.path()); }, 5s));
        ASSERT_EQ(::kill(probe.pid(), signalNumber), 0);
        std::this_thread::sleep_for(50ms);
        // Still alive: it stops at its next write, which finds the work cancelled.
        probe.Send(std::string(100000, 'n'));
        const int status = probe.Wait();
        EXPECT_EQ(ShellStatus(status), 128 + signalNumber);
        EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.wav"});
        EXPECT_EQ(ReadFileBytes(target), kOldContent);
    }
}

TEST(Termination, SecondSignalRemovesNamedTemporariesAtOnce) {
    TempDir dir;
    const auto target = dir / "out.wav";
    WriteFileBytes(target, kOldContent);
    Child probe({VEXLO_ATOMIC_FILE_PROBE, "--named", target.string()}, false);
    ASSERT_EQ(probe.ReadLine(), "named");
    ASSERT_TRUE(probe.Send("some bytes"));
    ASSERT_TRUE(WaitFor([&] { return HasTemporaryName(dir.path()); }, 5s));
    ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
    EXPECT_EQ(ShellStatus(probe.Wait()), 128 + SIGTERM);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.wav"});
    EXPECT_EQ(ReadFileBytes(target), kOldContent);
}

// Whether the process has ended (and waits to be reaped).
bool HasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, command, state;
    // The command is in parentheses and may hold blanks; the state follows it.
    std::getline(stat, pidField, ')');
    return !(stat >> state) || state == "Z" || state == "X";
}

// A FIFO as the output, with a reader that has it open and reads nothing
// (the write waits once the FIFO is full), and with no reader at all (a
// plain open would wait for one): the first signal ends the wait, and the
// process ends by it.
TEST(Termination, FirstSignalEndsAWriteNobodyReads) {
    for (const bool readerOpen : {true, false}) {
        SCOPED_TRACE(readerOpen ? "a reader that reads nothing" : "no reader");
        TempDir dir;
        const auto fifo = dir / "out.wav";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader =
            readerOpen ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Child probe({VEXLO_ATOMIC_FILE_PROBE, fifo.string()}, false);
        ASSERT_EQ(probe.ReadLine(), "device");
        // More than the FIFO holds, less than it, the probe's buffer and its
        // input pipe hold together: the send returns, the probe's write waits.
        ASSERT_TRUE(probe.Send(std::string(100000, 'n')));
        if (readerOpen) {
            const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
            ASSERT_TRUE(WaitFor(
                [&] {
                    int queued = 0;
                    // Full: a page's room may stay unused, as writes fill whole pages.
                    return ::ioctl(reader, FIONREAD, &queued) == 0 && queued > capacity - PIPE_BUF;
                },
                10s));
        }
        ASSERT_EQ(::kill(probe.pid(), SIGTERM), 0);
        // Without the cancel the probe would wait for good: a limit far above
        // the tenth of a second it takes tells the two apart on any machine.
        EXPECT_TRUE(WaitFor([&] { return HasEnded(probe.pid()); }, 20s));
        if (!HasEnded(probe.pid())) ::kill(probe.pid(), SIGKILL);
        EXPECT_EQ(ShellStatus(probe.Wait()), 128 + SIGTERM);
        if (reader >= 0) ::close(reader);
    }
}

// How far the tool has written its output: the position of its descriptor
// on an unnamed file in `dir` (shown as "<dir>/#<inode> (deleted)"), or -1.
long long UnnamedWritePosition(pid_t pid, const fs::path& dir) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const auto link = fs::read_symlink(entry.path(), error);
        if (error || !link.string().starts_with(dir.string() + "/#")) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string key;
        long long position = -1;
        if (info >> key >> position && key == "pos:") return position;
    }
    return -1;
}

// The command-line tool writing a few hundred megabytes: SIGINT, SIGTERM and
// SIGKILL while the samples go out. The output is caught mid-write by
// watching its descriptor; a run that finishes before it could be caught is
// repeated.
TEST(Termination, TheCommandLineToolKilledMidWriteLeavesTheOldOutputAndNothingElse) {
    // 1700 s of 16-bit stereo at 48000 Hz: 326 MB of samples.
    const auto avi = MakeFixture("termination-326mb-pcm.avi",
                                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1700 "
                                 "-ac 2 -c:a pcm_s16le");
    for (int signalNumber : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signalNumber);
        bool caught = false;
        for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
            TempDir dir;
            const auto target = dir / "out.wav";
            WriteFileBytes(target, kOldContent);
            // --force: the old content is no WAVE file.
            Child tool({VEXLO_EXTRACT_TOOL, "--force", "--channels", "2", "--bits", "16", "--rate",
                        "48000", avi.string(), target.string()},
                       false);
            caught = WaitFor(
                [&] { return UnnamedWritePosition(tool.pid(), dir.path()) > (16 << 20); }, 60s);
            if (caught) { ASSERT_EQ(::kill(tool.pid(), signalNumber), 0); }
            const int status = tool.Wait();
            if (!caught) continue;
            EXPECT_EQ(ShellStatus(status), 128 + signalNumber);
            EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.wav"});
            EXPECT_EQ(ReadFileBytes(target), kOldContent);
        }
        EXPECT_TRUE(caught) << "the write was never seen in progress";
    }
}

}  // namespace
}  // namespace vexlo::test
