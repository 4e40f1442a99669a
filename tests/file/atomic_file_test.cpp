// The atomic-file writer in this process: what appears when, what a replaced
// file keeps, links and long names, refusals, progress and cancel.
#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/file/same_file.h"
#include "tests/file/folder_entries.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::file {

// The parameter as the test names show it (gtest finds it beside the type).
void PrintTo(AtomicFile::Method method, std::ostream* out) {
    *out << (method == AtomicFile::Method::UnnamedTemporary ? "unnamed temporary"
                                                            : "named temporary");
}

namespace {

namespace fs = std::filesystem;
using test::FolderEntries;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Method = AtomicFile::Method;
using Sync = AtomicFile::Sync;

// The braces pick the iterator-range constructor, because string iterators do not convert to
// unsigned char. An empty text gives an empty vector.
std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The result only views the string's memory and leaves out the terminator. A temporary passed here
// lives until the end of the full expression, which covers the Write call around it, so do not
// keep the span in a variable.
std::span<const std::byte> AsBytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Both ways of keeping a file unfinished: the unnamed temporary, and the
// named one of file systems that refuse O_TMPFILE.
class BothTemporaries : public ::testing::TestWithParam<Method> {
protected:
    // The switch outlives the fixture object, so TearDown sets it back. Otherwise a
    // named-temporary case would change how later tests write.
    void SetUp() override { UseNamedTemporariesOnly(GetParam() == Method::NamedTemporary); }
    void TearDown() override { UseNamedTemporariesOnly(false); }
    TempDir dir;
};

TEST_P(BothTemporaries, ANewFileAppearsOnlyWhenCommittedWithTheUsualMode) {
    // With this mask a plain create gives 0666 & ~022 = 0644. The old mask is back before the
    // first assertion can return, so Write and Commit run under the caller's own mask and the mode
    // has to come from the one in force at Create.
    const mode_t oldMask = ::umask(022);
    const auto path = dir / "new.wav";
    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
    ::umask(oldMask);
    ASSERT_TRUE(file);
    // Without this check, a fallback to the other kind of temporary would go unnoticed and both
    // parameters would test the same path.
    EXPECT_EQ(file->method(), GetParam());
    ASSERT_TRUE(file->Write(AsBytes("new content")));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ReadFileBytes(path), Bytes("new content"));
    // The writer is still alive here, so it is Commit, not the destructor, that must have left the
    // final name as the only entry.
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"new.wav"});
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A header whose sizes are known only at the end is written over the first
// bytes; the file keeps its length.
TEST_P(BothTemporaries, WriteAtRewritesWrittenBytesAndKeepsTheEnd) {
    const auto path = dir / "header.wav";
    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(AsBytes("0000 samples")));
    // Offset 1 takes two bytes, so "0000 samples" becomes "0120 samples". The next Write must
    // still continue at byte 12, after "samples", and not at byte 3 where this one stopped.
    ASSERT_TRUE(file->WriteAt(1, AsBytes("12")));
    ASSERT_TRUE(file->Write(AsBytes(" more")));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ReadFileBytes(path), Bytes("0120 samples more"));
}

TEST_P(BothTemporaries, AnUncommittedFileLeavesTheOldOneAndNothingElse) {
    const auto path = dir / "old.wav";
    WriteFileBytes(path, Bytes("old"));
    {
        // The inner block ends the writer's life without a Commit. Its destructor has to discard
        // the 3 MiB already written, and the checks after the block see the folder only once that
        // is done.
        auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(AsBytes(std::string(3 << 20, 'n'))));
    }
    EXPECT_EQ(ReadFileBytes(path), Bytes("old"));
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"old.wav"});
}

TEST_P(BothTemporaries, AReplacedFileKeepsItsModeAttributesAndAcl) {
    const auto path = dir / "old.wav";
    WriteFileBytes(path, Bytes("old"));
    // Another owner and group, where we may give them (as root).
    if (::geteuid() == 0) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string userValue = "kept";
    // A refusal is remembered, not asserted, because not every file system takes user attributes.
    // The checks that depend on it are then left out.
    const bool xattrs =
        ::setxattr(path.c_str(), "user.vexlo.note", userValue.data(), userValue.size(), 0) == 0;
    // An access ACL in the kernel's form: version 2, then (tag, permissions,
    // id) entries in order: owner rw, user nobody rw, group r, mask rw, other -.
    const std::vector<unsigned char> acl = {
        2, 0,    0,    0,    0x01, 0,    6,    0, 0xff, 0xff, 0xff, 0xff, 0x02, 0,    6,
        0, 0xfe, 0xff, 0,    0,    0x04, 0,    4, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
        6, 0,    0xff, 0xff, 0xff, 0xff, 0x20, 0, 0,    0,    0xff, 0xff, 0xff, 0xff};
    const bool acls =
        ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    // Taken after the ACL is set, because that changes the mode: the group bits of a file with an
    // ACL show its mask, so with mask rw the 0640 from above reads as 0660. The replacement is
    // compared with this state.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(AsBytes("new")));
    ASSERT_TRUE(file->Commit());

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written over
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    // Only a run as root tests a change of owner here. For other users the file belongs to the
    // writing user before and after.
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(ReadFileBytes(path), Bytes("new"));
    if (xattrs) {
        char value[16] = {};
        // The size is 4 because the value was stored without a terminator. The zero-filled buffer
        // supplies one, which the std::string built from it below relies on.
        EXPECT_EQ(::getxattr(path.c_str(), "user.vexlo.note", value, sizeof value), 4);
        EXPECT_EQ(std::string(value), userValue);
    }
    if (acls) {
        std::vector<unsigned char> got(256);
        const ssize_t size =
            ::getxattr(path.c_str(), "system.posix_acl_access", got.data(), got.size());
        // This must stop the test before the resize: a failed call gives -1, which as a size_t
        // would ask for an enormous vector.
        ASSERT_GT(size, 0);
        got.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(got, acl);
    }
    // The skip comes last so that inode, mode, owner and content have been checked even where
    // attributes or ACLs are not supported.
    if (!xattrs || !acls) GTEST_SKIP() << "this file system takes no user attributes or ACLs";
}

// 255 bytes is the usual Linux limit for one name. A temporary named by adding something to the
// target's name would go over it, so the named variant must find its name another way.
TEST_P(BothTemporaries, NamesOfUpTo255BytesAreWrittenAndReplaced) {
    std::string name;
    for (int i = 0; i < 82; ++i) name += "音";                             // 246 bytes
    for (const std::string& full : {name + ".wav", name + "123456789"}) {  // 250 and 255 bytes
        SCOPED_TRACE(full.size());
        const auto path = dir / full;
        // The first pass creates the file and the second replaces it, so both routes are taken
        // with the long name.
        for (const char* content : {"first", "second"}) {
            auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
            ASSERT_TRUE(file);
            ASSERT_TRUE(file->Write(AsBytes(content)));
            ASSERT_TRUE(file->Commit());
            EXPECT_EQ(ReadFileBytes(path), Bytes(content));
        }
    }
    EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);
}

// This also covers the TEST_P cases further down, since gtest pairs tests with instantiations only
// after all of them are registered.
INSTANTIATE_TEST_SUITE_P(Temporaries, BothTemporaries,
                         ::testing::Values(Method::UnnamedTemporary, Method::NamedTemporary),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the text from PrintTo, which has a space, cannot serve.
                             return info.param == Method::UnnamedTemporary ? "Unnamed" : "Named";
                         });

TEST(AtomicFile, SymbolicLinksAreWrittenThroughAndStayLinks) {
    TempDir dir;
    fs::create_directory(dir / "real");
    WriteFileBytes(dir / "real" / "file.wav", Bytes("old"));
    fs::create_symlink("real/file.wav", dir / "first");  // relative, from its own folder
    // A chain of two links: "second" leads to "first", which leads to real/file.wav. Stopping
    // after one step would replace "first" with a regular file.
    fs::create_symlink(dir / "first", dir / "second");
    fs::create_symlink("real/not-yet.wav", dir / "dangling");
    for (const char* link : {"second", "dangling"}) {
        SCOPED_TRACE(link);
        auto file = AtomicFile::Create((dir / link).c_str(), Sync::WhenReplacing);
        ASSERT_TRUE(file);
        // Each file receives the name of the link it was written through, so the contents read
        // back at the end show where each link led.
        ASSERT_TRUE(file->Write(AsBytes(link)));
        ASSERT_TRUE(file->Commit());
        EXPECT_TRUE(fs::is_symlink(dir / link));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "first"));
    EXPECT_EQ(ReadFileBytes(dir / "real" / "file.wav"), Bytes("second"));
    EXPECT_EQ(ReadFileBytes(dir / "real" / "not-yet.wav"), Bytes("dangling"));
}

TEST(AtomicFile, TargetsAPlainOpenWouldRefuseAreRefusedAndNothingIsCreated) {
    TempDir dir;
    fs::create_directory(dir / "a-folder");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // One byte more than the longest name that NamesOfUpTo255BytesAreWrittenAndReplaced writes.
    const std::string tooLong(256, 'x');
    struct Case {
        std::string what;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"empty path", "", ENOENT},
        {"missing folder", (dir / "missing" / "out.wav").string(), ENOENT},
        {"a folder in its place", (dir / "a-folder").string(), EISDIR},
        {"a name of 256 bytes", (dir / tooLong).string(), ENAMETOOLONG},
        {"a loop of links", (dir / "loop-a").string(), ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLastPlatformError();
        // Cleared so that a value left by the previous case cannot pass for this one. The check
        // below also requires that whatever Create does on its way out leaves errno as the failure
        // set it.
        errno = 0;
        EXPECT_FALSE(AtomicFile::Create(c.path.c_str(), Sync::WhenReplacing));
        EXPECT_EQ(errno, c.error);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::OutputRefused);
    }
    // Nothing was added: no "missing" folder and no temporary. The extra parentheses are needed
    // because the preprocessor would split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"a-folder", "loop-a", "loop-b"}));
}

TEST(AtomicFile, DevicesAreWrittenInPlaceAndTheirFailuresReported) {
    // Sync::Always is the strictest choice for a device that has nothing to store, and the commit
    // must succeed all the same.
    auto null = AtomicFile::Create("/dev/null", Sync::Always);
    ASSERT_TRUE(null);
    EXPECT_EQ(null->method(), Method::Device);
    ASSERT_TRUE(null->Write(AsBytes("x")));
    EXPECT_TRUE(null->Commit());

    // Opening /dev/full works and each write to it fails with "no space left". The error has to
    // come out of Write itself, not first at Commit.
    auto full = AtomicFile::Create("/dev/full", Sync::WhenReplacing);
    ASSERT_TRUE(full);
    ClearLastPlatformError();
    EXPECT_FALSE(full->Write(AsBytes("x")));
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::DiskFull);
    EXPECT_FALSE(full->Commit());  // nothing more after a failure
}

TEST(AtomicFile, ReportsProgressPerSliceAndStopsWhenCancelled) {
    TempDir dir;
    const auto path = dir / "old.wav";
    WriteFileBytes(path, Bytes("old"));
    WorkMonitor monitor;
    // Installed before Create, because Create already reports the phase and the total checked
    // below.
    ScopedWorkMonitor installed(&monitor);
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing, 8 * kMiB);
    ASSERT_TRUE(file);
    EXPECT_EQ(monitor.Current().phase, WorkPhase::Writing);
    EXPECT_EQ(monitor.Current().total, 8 * kMiB);
    // The 5 extra bytes keep the size from being a round one, so the progress must count the bytes
    // really written: 3 * 1048576 + 5 = 3145733.
    const std::string chunk(3 * kMiB + 5, 'c');
    ASSERT_TRUE(file->Write(AsBytes(chunk)));
    EXPECT_EQ(monitor.Current().done, chunk.size());

    monitor.Cancel();
    ClearLastPlatformError();
    EXPECT_FALSE(file->Write(AsBytes(chunk)));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(monitor.Current().done, chunk.size());  // not one slice more
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Cancelled);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::Cancelled);
    EXPECT_FALSE(file->Commit());
    // Lets the writer discard its unfinished data before the folder is listed.
    file.reset();
    EXPECT_EQ(ReadFileBytes(path), Bytes("old"));
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"old.wav"});
}

// The commit against a cancel that arrives at its last moment, after the
// sync: before the check it keeps the old file; after it, it is refused.
WorkMonitor* monitorToCancel = nullptr;
bool cancelTaken = false;
// The hook takes no arguments, so the monitor and the result travel through the variables above.
// Cancel returns whether it was accepted, which it must be here, as the commit has not passed its
// last check.
void CancelAtCommit() { cancelTaken = monitorToCancel->Cancel(); }

// Sets the monitor before installing the hook, so the hook never runs with a null pointer. Declare
// it after the monitor, so that it is destroyed first.
struct CommitHook {
    explicit CommitHook(WorkMonitor& monitor) {
        monitorToCancel = &monitor;
        RunBeforeCommit(CancelAtCommit);
    }
    // Runs on an early return from a failed assertion too, so no later commit calls the hook with
    // a monitor that is gone.
    ~CommitHook() { RunBeforeCommit(nullptr); }
};

TEST_P(BothTemporaries, ACancelThatArrivesAtTheCommitKeepsTheOldFile) {
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        // A folder for each pass, so that the listing at the end shows only what this pass left.
        TempDir here;
        const auto path = here / "out.wav";
        if (replacing) WriteFileBytes(path, Bytes("old"));
        WorkMonitor monitor;
        ScopedWorkMonitor installed(&monitor);
        auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(AsBytes("new content")));
        const CommitHook hook(monitor);
        ClearLastPlatformError();
        EXPECT_FALSE(file->Commit());
        EXPECT_TRUE(cancelTaken);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::Cancelled);
        file.reset();
        if (replacing) {
            EXPECT_EQ(ReadFileBytes(path), Bytes("old"));
            EXPECT_EQ(FolderEntries(here.path()), std::set<std::string>{"out.wav"});
        } else {
            EXPECT_TRUE(FolderEntries(here.path()).empty());
        }
    }
}

// What another program does to the target while the file is written: it
// puts a file where there was none, or one in place of the file that was
// there, or removes that file. Each is kept: the commit fails (reason
// OutputChanged) and leaves nothing of ours. In place too, for a file of
// several names.
const char* targetToChange = nullptr;
const char* howToChange = nullptr;
// The new file is made beside the target and renamed over it, so the name then leads to a
// different inode. Writing into the existing file would keep the inode and would not be a
// replacement. The rename also uses up the ".other" name, so it does not appear in the folder
// listings.
void ChangeTargetAtCommit() {
    const std::string how = howToChange;
    const std::string beside = std::string(targetToChange) + ".other";
    if (how == "remove") {
        ::unlink(targetToChange);
        return;
    }
    WriteFileBytes(beside, Bytes("another program's"));
    ::rename(beside.c_str(), targetToChange);
}

TEST_P(BothTemporaries, WhatAnotherProgramPutsAtTheTargetMeanwhileIsKept) {
    const struct {
        const char* what;
        bool oldThere;
        bool otherLink;  // the old file has a second name: written in place
        const char* change;
    } cases[] = {
        {"a file where there was none", false, false, "put"},
        {"a file in place of the old one", true, false, "put"},
        {"the old file removed", true, false, "remove"},
        {"a file in place of one of several names", true, true, "put"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        const auto path = here / "out.wav";
        if (c.oldThere) WriteFileBytes(path, Bytes("old"));
        if (c.otherLink) fs::create_hard_link(path, here / "second-name");
        auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(AsBytes("new content")));
        // Both pointers are borrowed: the path lives until the end of this pass, and the hook is
        // removed before then.
        targetToChange = path.c_str();
        howToChange = c.change;
        RunBeforeCommit(ChangeTargetAtCommit);
        ClearLastPlatformError();
        // The result is kept instead of asserted at once, so the hook is removed before an
        // assertion can leave the test.
        const bool committed = file->Commit();
        RunBeforeCommit(nullptr);
        // A file in place was emptied and written at its first Write: its
        // commit had begun, and the other program's file took a name that
        // no longer holds it.
        if (c.otherLink) {
            EXPECT_TRUE(committed);
            // The second name still leads to the original inode, which took the new content. Only
            // the first name was moved to the other program's file.
            EXPECT_EQ(ReadFileBytes(here / "second-name"), Bytes("new content"));
            EXPECT_EQ(ReadFileBytes(path), Bytes("another program's"));
            continue;
        }
        EXPECT_FALSE(committed);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::OutputChanged);
        file.reset();
        if (std::string(c.change) == "remove") {
            // The removal is respected as well: the commit does not bring the name back with the
            // new content.
            EXPECT_TRUE(FolderEntries(here.path()).empty());
        } else {
            EXPECT_EQ(ReadFileBytes(path), Bytes("another program's"));
            EXPECT_EQ(FolderEntries(here.path()), std::set<std::string>{"out.wav"});
        }
    }
}

// A front end's check saw the target before its work: a Create that finds
// something else there refuses it, and makes nothing.
TEST(AtomicFile, ATargetThatIsNoLongerWhatTheCheckSawIsRefused) {
    TempDir dir;
    const auto path = dir / "out.wav";
    WriteFileBytes(path, Bytes("seen"));
    struct stat seen {};
    ASSERT_EQ(::stat(path.c_str(), &seen), 0);
    // Identity is the device and inode number, not the path or the content.
    const ExpectedTarget sawTheFile{true, seen.st_dev, seen.st_ino};
    {
        const ScopedExpectedTarget holdTo(ExpectedTarget{});  // saw nothing
        EXPECT_FALSE(AtomicFile::Create(path.c_str(), Sync::WhenReplacing));
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::OutputChanged);
    }
    {
        const ScopedExpectedTarget holdTo(sawTheFile);
        // The writer made here is destroyed at the end of the statement without a commit, so the
        // file seen by the check stays in place for the next step.
        EXPECT_TRUE(AtomicFile::Create(path.c_str(), Sync::WhenReplacing));
        // Created while the first file still exists, so it cannot be given that file's inode
        // number. After the rename the path surely leads to another inode.
        WriteFileBytes(dir / "other", Bytes("other"));
        fs::rename(dir / "other", path);
        EXPECT_FALSE(AtomicFile::Create(path.c_str(), Sync::WhenReplacing));
        EXPECT_EQ(LastPlatformError()->reason, ErrorReason::OutputChanged);
    }
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.wav"});
    EXPECT_EQ(ReadFileBytes(path), Bytes("other"));
}

TEST_P(BothTemporaries, ACancelAfterTheCommitBeganIsRefused) {
    const auto path = dir / "out.wav";
    WriteFileBytes(path, Bytes("old"));
    WorkMonitor monitor;
    ScopedWorkMonitor installed(&monitor);
    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(AsBytes("new content")));
    ASSERT_TRUE(file->Commit());
    // The mark stays set after Commit has returned. A late Cancel is therefore turned down and
    // Cancelled stays false, so nobody is told that the work was cancelled when the new content is
    // already in place.
    EXPECT_TRUE(monitor.Current().committing);
    EXPECT_FALSE(monitor.Cancel());
    EXPECT_FALSE(monitor.Cancelled());
    EXPECT_EQ(ReadFileBytes(path), Bytes("new content"));
}

TEST(SameFile, IsRecognisedThroughLinksAndSpellings) {
    TempDir dir;
    const auto a = dir / "a.avi";
    WriteFileBytes(a, {'a'});
    fs::create_hard_link(a, dir / "hard.avi");
    fs::create_symlink(a, dir / "soft.avi");
    EXPECT_TRUE(IsSameFile(a.c_str(), (dir / "hard.avi").c_str()));
    EXPECT_TRUE(IsSameFile(a.c_str(), (dir / "soft.avi").c_str()));
    // Joining paths does not normalise them, so the "." stays in and the two spellings differ as
    // text.
    EXPECT_TRUE(IsSameFile(a.c_str(), (dir.path() / "." / "a.avi").c_str()));
    // No such file exists, and the answer is then simply false.
    EXPECT_FALSE(IsSameFile(a.c_str(), (dir / "other.wav").c_str()));
}

}  // namespace
}  // namespace vexlo::file
