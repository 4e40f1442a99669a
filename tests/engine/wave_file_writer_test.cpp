// The WAVE writer on the real file system: layout, replacing a file safely,
// and what every kind of failure leaves behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "engine/wave_file_writer.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "tests/engine/engine_test_helpers.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/wave_file.h"

namespace vexlo::engine {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

const WAVEFORMATEX kMono8 = test::MakeFormat(1, 1, 22050, 8, 1, 22050);

std::size_t EntryCount(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                  std::filesystem::directory_iterator()));
}

TEST(WaveFileWriter, LayoutForEmptyOddAndEvenData) {
    test::TempDir dir;
    for (const LONG byteCount : {0, 1, 7, 4096}) {
        SCOPED_TRACE(byteCount);
        std::vector<unsigned char> samples(static_cast<std::size_t>(byteCount));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<unsigned char>(i * 3);
        const auto path = dir / ("out" + std::to_string(byteCount) + ".wav");
        ASSERT_TRUE(WriteWaveFile(path.c_str(), kMono8, byteCount, samples.data()));
        const auto wave = test::ReadWaveFile(path);
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->fileSize, 44u + static_cast<std::uint64_t>(byteCount));
        EXPECT_EQ(wave->riffSize, static_cast<std::uint32_t>(byteCount) + 36u);
        EXPECT_EQ(wave->formatChunkSize, 16u);
        EXPECT_EQ(wave->samplesPerSec, 22050u);
        EXPECT_EQ(wave->data, samples);
    }
}

TEST(WaveFileWriter, NewFileGetsTheUsualPermissionsAndNoTemporaryRemains) {
    test::TempDir dir;
    const mode_t old = ::umask(022);
    const auto path = dir / "new.wav";
    const unsigned char sample = 0x80;
    ASSERT_TRUE(WriteWaveFile(path.c_str(), kMono8, 1, &sample));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(WaveFileWriter, ReplacingKeepsTheOldPermissionsAndOnlyTheNewContent) {
    test::TempDir dir;
    const auto path = dir / "old.wav";
    WriteFileBytes(path, std::vector<unsigned char>(10000, 0x11));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const unsigned char samples[3] = {1, 2, 3};
    ASSERT_TRUE(WriteWaveFile(path.c_str(), kMono8, 3, samples));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFileBytes(path).size(), 47u);
}

TEST(WaveFileWriter, SymbolicLinkIsWrittenThrough) {
    test::TempDir dir;
    const auto real = dir / "real.wav";
    const auto link = dir / "link.wav";
    WriteFileBytes(real, {'x'});
    std::filesystem::create_symlink(real, link);
    const unsigned char sample = 9;
    ASSERT_TRUE(WriteWaveFile(link.c_str(), kMono8, 1, &sample));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(real).size(), 45u);
}

TEST(WaveFileWriter, TargetsThatCannotBeOpenedShowTheBoxAndCreateNothing) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "a-directory.wav");
    // An empty path fails to open as it would with a plain open.
    const std::filesystem::path targets[] = {dir / "missing" / "out.wav", dir / "a-directory.wav",
                                             ""};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        test::MessageBoxRecorder boxes;
        const unsigned char sample = 0;
        EXPECT_FALSE(WriteWaveFile(target.c_str(), kMono8, 1, &sample));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, test::kOutputOpenFailedText);
        EXPECT_EQ(boxes.boxes[0].caption, "エラー");
        EXPECT_FALSE(boxes.boxes[0].hasOwner);
    }
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// A write that the file system refuses half-way (here: the file size limit,
// as a full disk would) leaves the old file as it was and no temporary file.
TEST(WaveFileWriter, WriteFailureLeavesTheOldFileUntouched) {
    test::TempDir dir;
    const auto path = dir / "keep.wav";
    const std::vector<unsigned char> old(100, 0x42);
    WriteFileBytes(path, old);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    test::MessageBoxRecorder boxes;
    const std::vector<unsigned char> samples(100000, 1);
    const bool written =
        WriteWaveFile(path.c_str(), kMono8, static_cast<LONG>(samples.size()), samples.data());

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// A file written in place (here: one with another hard link, as a plain
// fopen would write it) that a write failure cuts short keeps whole sample
// frames, its header's sizes say how many, and the failure says that the
// file is now incomplete.
TEST(WaveFileWriter, AFileWrittenInPlaceAndCutShortSaysWhatItHolds) {
    test::TempDir dir;
    const auto path = dir / "out.wav";
    WriteFileBytes(path, std::vector<unsigned char>(100, 0x42));
    std::filesystem::create_hard_link(path, dir / "other-name.wav");
    const WAVEFORMATEX stereo16 = test::MakeFormat(1, 2, 44100, 16, 4, 176400);
    std::vector<unsigned char> samples(100000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned char>(i);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4099;  // the header and 4055 bytes: 1013 frames and 3 bytes
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ClearLastPlatformError();
    const bool written =
        WriteWaveFile(path.c_str(), stereo16, static_cast<LONG>(samples.size()), samples.data());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_NE(LastPlatformError()->message.find(path.string() + " is now incomplete"),
              std::string::npos)
        << LastPlatformError()->message;
    const auto wave = test::ReadWaveFile(dir / "other-name.wav");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->fileSize, 44u + 4052u);
    EXPECT_EQ(wave->dataSize, 4052u);
    EXPECT_EQ(wave->riffSize, 4052u + 36u);
    EXPECT_EQ(wave->data, std::vector<unsigned char>(samples.begin(), samples.begin() + 4052));
}

// The writer reports to the work monitor of its thread and stops when the
// work is cancelled: no box, the old file as it was, nothing left beside it.
TEST(WaveFileWriter, ReportsProgressAndACancelLeavesTheOldFile) {
    test::TempDir dir;
    const auto path = dir / "keep.wav";
    const std::vector<unsigned char> old(100, 0x42);
    WriteFileBytes(path, old);
    const std::vector<unsigned char> samples(3 << 20, 1);
    {
        WorkMonitor monitor;
        ScopedWorkMonitor installed(&monitor);
        ASSERT_TRUE(
            WriteWaveFile(path.c_str(), kMono8, static_cast<LONG>(samples.size()), samples.data()));
        EXPECT_EQ(monitor.Current().phase, WorkPhase::Writing);
        EXPECT_EQ(monitor.Current().total, 44u + samples.size());
        EXPECT_EQ(monitor.Current().done, 44u + samples.size());
    }
    WriteFileBytes(path, old);
    WorkMonitor monitor;
    ScopedWorkMonitor installed(&monitor);
    monitor.Cancel();
    test::MessageBoxRecorder boxes;
    EXPECT_FALSE(
        WriteWaveFile(path.c_str(), kMono8, static_cast<LONG>(samples.size()), samples.data()));
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::Cancelled);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(EntryCount(dir.path()), 1u);
}

// A failure that shows only when buffered data is flushed is a failure.
TEST(WaveFileWriter, FailureAtFlushIsReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
    const unsigned char sample = 0;
    EXPECT_FALSE(WriteWaveFile("/dev/full", kMono8, 1, &sample));
}

}  // namespace
}  // namespace vexlo::engine
