// What stands at an output path, and whether an output can be written there,
// on the real file system.
#include "platform/file/output_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/base/work_monitor.h"
#include "tests/file/folder_entries.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/small_file_system.h"

namespace vexlo::file {
namespace {

namespace fs = std::filesystem;
using test::FolderEntries;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ExistingOutput, IsToldByWhatTheFileHolds) {
    TempDir dir;
    WriteFileBytes(dir / "a.wav", Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
    WriteFileBytes(dir / "b.wav", Bytes(std::string("RF64\xff\xff\xff\xffWAVEds64", 16)));
    WriteFileBytes(dir / "film.avi", Bytes(std::string("RIFF\x24\0\0\0AVI LIST", 16)));
    WriteFileBytes(dir / "notes.wav", Bytes("a text that ends in .wav"));
    WriteFileBytes(dir / "short", Bytes("RIFF"));
    WriteFileBytes(dir / "empty", {});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "film.avi", dir / "link.wav");

    const struct {
        const char* name;
        ExistingOutput kind;
    } cases[] = {
        {"missing.wav", ExistingOutput::Nothing}, {"a.wav", ExistingOutput::WaveFile},
        {"b.wav", ExistingOutput::WaveFile},      {"film.avi", ExistingOutput::OtherFile},
        {"notes.wav", ExistingOutput::OtherFile}, {"short", ExistingOutput::OtherFile},
        {"empty", ExistingOutput::EmptyFile},     {"fifo", ExistingOutput::NotAFile},
        {"folder", ExistingOutput::Folder},       {"link.wav", ExistingOutput::OtherFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyExistingOutput((dir / c.name).c_str()), c.kind);
    }
    EXPECT_EQ(ClassifyExistingOutput("/dev/null"), ExistingOutput::NotAFile);
}

TEST(OutputPlace, IsRefusedWhereNothingCouldBeWrittenAndForTheInput) {
    TempDir dir;
    const auto input = dir / "film.avi";
    WriteFileBytes(input, Bytes("RIFF"));
    fs::create_hard_link(input, dir / "hard.avi");
    fs::create_directory(dir / "folder");

    const struct {
        fs::path target;
        ErrorReason reason;
    } cases[] = {
        {input, ErrorReason::OutputIsInput},
        {dir / "hard.avi", ErrorReason::OutputIsInput},
        {dir / "." / "film.avi", ErrorReason::OutputIsInput},
        {dir / "missing" / "out.wav", ErrorReason::OutputRefused},
        {dir / "folder", ErrorReason::OutputRefused},
        {"", ErrorReason::OutputRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        const auto failure = CheckOutputPlace(c.target.c_str(), input.c_str());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_FALSE(failure->message.empty());
    }
}

TEST(OutputPlace, IsAcceptedWithoutChangingAnythingOrBeginningWork) {
    TempDir dir;
    const auto input = dir / "film.avi";
    WriteFileBytes(input, Bytes("RIFF"));
    WriteFileBytes(dir / "old.wav", Bytes("old content"));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto before = FolderEntries(dir.path());

    WorkMonitor monitor;
    ScopedWorkMonitor installed(&monitor);
    for (const fs::path& target :
         {dir / "new.wav", dir / "old.wav", dir / "fifo", fs::path("/dev/null")}) {
        SCOPED_TRACE(target.string());
        EXPECT_FALSE(CheckOutputPlace(target.c_str(), input.c_str()));
    }
    EXPECT_EQ(FolderEntries(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(dir / "old.wav"), Bytes("old content"));
    EXPECT_EQ(monitor.Current().step, 0u);
}

// The free space of the output's file system against the file's size: what
// an old file at the target occupies counts as free (writing in place gives
// it back first), and what cannot tell (a device) refuses nothing.
TEST(FreeSpace, IsComparedWithTheWholeFile) {
    test::SmallFileSystem disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const fs::path fresh = disk / "new.wav";
    EXPECT_FALSE(CheckFreeSpace(fresh.c_str(), 64 * 1024));
    const std::optional<PlatformError> refusal = CheckFreeSpace(fresh.c_str(), 64 * 1024 + 1);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, ErrorReason::DiskFull);
    EXPECT_EQ(refusal->reasonValue, 64 * 1024 + 1);
    EXPECT_EQ(refusal->reasonLimit, 64 * 1024);
    EXPECT_FALSE(fs::exists(fresh));

    const fs::path old = disk / "old.wav";
    WriteFileBytes(old, std::vector<unsigned char>(32 * 1024, 'x'));
    EXPECT_FALSE(CheckFreeSpace(old.c_str(), 64 * 1024));
    EXPECT_TRUE(CheckFreeSpace(fresh.c_str(), 64 * 1024));
    EXPECT_FALSE(CheckFreeSpace("/dev/null", std::uint64_t{1} << 60));
    EXPECT_EQ(FolderEntries(disk.path()), (std::set<std::string>{"old.wav"}));
}

}  // namespace
}  // namespace vexlo::file
