// What stands at an output path, and whether an output can be written there,
// on the real file system.
#include "platform/file/output_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/base/work_monitor.h"
#include "tests/file/folder_entries.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/fuse_folder.h"
#include "tests/support/small_file_system.h"

namespace vexlo::file {
namespace {

namespace fs = std::filesystem;
using test::FolderEntries;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Copies zero bytes too, provided the string was built with an explicit length.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ExistingOutput, IsToldByWhatTheFileHolds) {
    TempDir dir;
    // The length is given because the text holds zero bytes: without it the string would stop
    // after "RIFF\x24", 5 bytes instead of 16.
    WriteFileBytes(dir / "a.wav", Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
    WriteFileBytes(dir / "b.wav", Bytes(std::string("RF64\xff\xff\xff\xffWAVEds64", 16)));
    // Starts with RIFF like a.wav, so only the form type in bytes 8 to 11, "AVI " instead of
    // "WAVE", tells the two apart.
    WriteFileBytes(dir / "film.avi", Bytes(std::string("RIFF\x24\0\0\0AVI LIST", 16)));
    WriteFileBytes(dir / "notes.wav", Bytes("a text that ends in .wav"));
    WriteFileBytes(dir / "short", Bytes("RIFF"));
    WriteFileBytes(dir / "empty", {});
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    // The name says WAVE but the target holds AVI, so the expected OtherFile shows that the link
    // is followed and its name ignored.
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
    // The FIFO has no writer, so a plain blocking open of it for reading would hang this loop.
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
    // A hard link is the same inode under another name, so comparing path texts would not find
    // that it is the input.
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
    // The first three targets reach the input by its own path, by another name and by another
    // spelling; the others have no folder to hold them, are a folder, or are empty.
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
    // Installed before the checks, so that a step begun by one of them would show in the monitor,
    // whose step must still be 0 at the end.
    ScopedWorkMonitor installed(&monitor);
    // Nobody reads the FIFO, so a check that opened it for writing in blocking mode would never
    // return.
    for (const fs::path& target :
         {dir / "new.wav", dir / "old.wav", dir / "fifo", fs::path("/dev/null")}) {
        SCOPED_TRACE(target.string());
        EXPECT_FALSE(CheckOutputPlace(target.c_str(), input.c_str()));
    }
    EXPECT_EQ(FolderEntries(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(dir / "old.wav"), Bytes("old content"));
    EXPECT_EQ(monitor.Current().step, 0u);
}

// The check only looks, also where the file system refuses unnamed files
// (FUSE): inotify sees nothing at all in the folder, and its time stays.
TEST(OutputPlace, TheCheckCreatesOpensAndChangesNothingInTheFolder) {
    for (const bool onFuse : {false, true}) {
        SCOPED_TRACE(onFuse ? "FUSE" : "local");
        TempDir dir;
        fs::path folder = dir / "lower";
        fs::create_directory(folder);
        // Filled only in the FUSE pass. Being declared after dir, it is destroyed before the
        // scratch folder that holds its mount point.
        std::optional<test::FuseFolder> fuse;
        if (onFuse) {
            fuse.emplace(folder, dir / "mount");
            if (!fuse->mounted()) {
                std::printf("skipped on FUSE: %s\n", fuse->why.c_str());
                // Leaves only this pass out; GTEST_SKIP would report the whole test as skipped
                // although the local pass ran.
                continue;
            }
            folder = dir / "mount";
        }
        // Lies outside the watched folder, so looking at the input raises no event there.
        const auto input = dir / "film.avi";
        WriteFileBytes(input, Bytes("RIFF"));
        WriteFileBytes(folder / "old.wav", Bytes("old content"));
        // The link dangles: its target is never made, and the check has to accept it without
        // creating that file.
        fs::create_symlink("new-through-link.wav", folder / "link.wav");
        // Taken after the last entry is made, since each new entry changes the folder's time. The
        // watch is added later still, so it does not see the setup.
        struct stat before {};
        ASSERT_EQ(::stat(folder.c_str(), &before), 0);

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_ALL_EVENTS), 0);
        for (const char* name : {"new.wav", "old.wav", "link.wav"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(CheckOutputPlace((folder / name).c_str(), input.c_str()));
        }
        char events[4096];
        // With IN_NONBLOCK an empty queue gives -1 at once instead of waiting; a single event
        // would give a positive count.
        const ssize_t got = ::read(watch, events, sizeof events);
        EXPECT_EQ(got, -1) << "the check made " << got << " bytes of inotify events";
        ::close(watch);
        struct stat after {};
        ASSERT_EQ(::stat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Listing the folder opens it, which is itself an event, so this must come after the queue
        // was read.
        EXPECT_EQ(FolderEntries(folder), (std::set<std::string>{"link.wav", "old.wav"}));
    }
}

// A path that names one of our descriptors is checked by the descriptor's
// flags, never opened (an open with O_TRUNC would empty what another
// program opened), and is no file to replace.
TEST(OutputPlace, DescriptorPathsAreCheckedByTheirFlagsAndNeverEmptied) {
    TempDir dir;
    const auto keep = dir / "keep.wav";
    // Holds a real WAVE header, so a classification by content would say WaveFile; NotAFile below
    // can only come from the descriptor path.
    WriteFileBytes(keep, Bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
    // Opened without O_TRUNC, so the 16 bytes are still there for the size check at the end to
    // find.
    const int appending = ::open(keep.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int reading = ::open(keep.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    ASSERT_GE(reading, 0);
    for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(folder);
        const std::string writable = folder + std::to_string(appending);
        const std::string readOnly = folder + std::to_string(reading);
        // There is no input to compare with here, hence the null pointer.
        EXPECT_FALSE(CheckOutputPlace(writable.c_str(), nullptr));
        const auto refused = CheckOutputPlace(readOnly.c_str(), nullptr);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->reason, ErrorReason::OutputRefused);
        EXPECT_EQ(ClassifyExistingOutput(writable.c_str()), ExistingOutput::NotAFile);
    }
    EXPECT_EQ(ClassifyExistingOutput("/dev/stdout"), ExistingOutput::NotAFile);
    EXPECT_EQ(fs::file_size(keep), 16u);
    ::close(appending);
    ::close(reading);
}

// The free space of the output's file system against the file's size: what
// an old file at the target occupies counts as free (writing in place gives
// it back first), and what cannot tell (a device) refuses nothing.
TEST(FreeSpace, IsComparedWithTheWholeFile) {
    test::SmallFileSystem disk(64 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const fs::path fresh = disk / "new.wav";
    // An exact fit is accepted; one byte more, 65537 against 65536, is refused, with both numbers
    // in the error.
    EXPECT_FALSE(CheckFreeSpace(fresh.c_str(), 64 * 1024));
    const std::optional<PlatformError> refusal = CheckFreeSpace(fresh.c_str(), 64 * 1024 + 1);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, ErrorReason::DiskFull);
    EXPECT_EQ(refusal->reasonValue, 64 * 1024 + 1);
    EXPECT_EQ(refusal->reasonLimit, 64 * 1024);
    EXPECT_FALSE(fs::exists(fresh));

    const fs::path old = disk / "old.wav";
    WriteFileBytes(old, std::vector<unsigned char>(32 * 1024, 'x'));
    // The old file takes 32 KiB and leaves 32 KiB free. Writing over it may use both, so 64 KiB
    // fits, while the same size under the new name has only the free 32 KiB and is refused.
    EXPECT_FALSE(CheckFreeSpace(old.c_str(), 64 * 1024));
    EXPECT_TRUE(CheckFreeSpace(fresh.c_str(), 64 * 1024));
    EXPECT_FALSE(CheckFreeSpace("/dev/null", std::uint64_t{1} << 60));
    // Only the file the test itself wrote is there, so no check left a trial file behind.
    EXPECT_EQ(FolderEntries(disk.path()), (std::set<std::string>{"old.wav"}));
}

}  // namespace
}  // namespace vexlo::file
