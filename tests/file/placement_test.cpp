// Where a plain write succeeds, so does the atomic file; where it fails, so
// does the atomic file, and nothing changes. The cases that depend on
// permissions run in a probe as the unprivileged user "nobody" when the tests
// run as root (permissions do not bind root), and as ourselves otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/base/platform_error.h"
#include "platform/file/atomic_file.h"
#include "platform/file/output_check.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
    std::string method;  // as the probe printed it
    int status;
};

ProbeRun RunProbe(const fs::path& target, const std::string& content) {
    Child probe({VEXLO_ATOMIC_FILE_PROBE, target.string()}, /*asNobody=*/true);
    ProbeRun run;
    run.method = probe.ReadLine();
    probe.Send(content);
    probe.CloseInput();
    run.status = ShellStatus(probe.Wait());
    return run;
}

std::string Text(const fs::path& path) {
    const auto bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void Write(const fs::path& path, const std::string& text) {
    WriteFileBytes(path, {text.begin(), text.end()});
}

// The scratch folder must be passable for the probe's user.
class Placement : public ::testing::Test {
protected:
    void SetUp() override { fs::permissions(dir.path(), fs::perms(0755)); }
    // A folder with the given mode, owned by the probe's user or by us.
    fs::path Folder(const std::string& name, mode_t mode, bool ownedByProbe) {
        const auto path = dir / name;
        fs::create_directory(path);
        if (ownedByProbe && RunningAsRoot()) {
            EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    TempDir dir;
};

TEST_F(Placement, AWritableFileInAFolderWeMayNotWriteIsWrittenInPlace) {
    const auto folder = Folder("locked", 0755, /*ownedByProbe=*/false);
    const auto target = folder / "out.wav";
    Write(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), RunningAsRoot() ? 0755 : 0555), 0);
    const auto run = RunProbe(target, "new");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(run.method, "in-place");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Text(target), "new");  // no trace of the longer old content
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(Placement, AnotherUsersWritableFileInAStickyFolderIsWrittenInPlace) {
    if (!RunningAsRoot()) GTEST_SKIP() << "another user's file can only be made as root";
    const auto folder = Folder("sticky", 01777, /*ownedByProbe=*/false);
    const auto target = folder / "out.wav";
    Write(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    const auto run = RunProbe(target, "new");
    EXPECT_EQ(run.method, "in-place");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Text(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // still the other user's file
}

TEST_F(Placement, OurOwnFileInAStickyFolderIsReplacedAtomically) {
    const auto folder = Folder("sticky-own", 01777, /*ownedByProbe=*/false);
    const auto target = folder / "out.wav";
    const auto first = RunProbe(target, "first");
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.method, "unnamed");
    const auto second = RunProbe(target, "second");
    EXPECT_EQ(second.method, "unnamed");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(Text(target), "second");
}

TEST_F(Placement, WhatAPlainOpenRefusesIsRefusedAndLeftAlone) {
    const auto locked =
        Folder("no-new-files", RunningAsRoot() ? 0755 : 0555, /*ownedByProbe=*/false);
    const auto open = Folder("open", 0755, /*ownedByProbe=*/true);
    const auto readOnly = open / "read-only.wav";
    Write(readOnly, "keep");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    for (const auto& target : {locked / "new.wav", readOnly}) {
        SCOPED_TRACE(target.string());
        EXPECT_EQ(RunProbe(target, "new").status, 3);
    }
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(fs::is_empty(locked));
    EXPECT_EQ(Text(readOnly), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(open), fs::directory_iterator()), 1);
}

TEST_F(Placement, AFileInAFolderOfOurOwnIsReplacedKeepingItsMode) {
    const auto folder = Folder("own", 0755, /*ownedByProbe=*/true);
    const auto target = folder / "out.wav";
    Write(target, "old");
    if (RunningAsRoot()) { ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0); }
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    const auto run = RunProbe(target, "new");
    EXPECT_EQ(run.method, "unnamed");
    EXPECT_EQ(run.status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(Text(target), "new");
}

// /dev/stdout names the descriptor the program was given (here a pipe): it
// is written in place, not looked for in /proc.
TEST_F(Placement, StandardOutputIsWrittenInPlace) {
    Child probe({VEXLO_ATOMIC_FILE_PROBE, "/dev/stdout"}, /*asNobody=*/false);
    EXPECT_EQ(probe.ReadLine(), "device");
    probe.Send("through the pipe\n");
    probe.CloseInput();
    EXPECT_EQ(probe.ReadLine(), "through the pipe");
    EXPECT_EQ(ShellStatus(probe.Wait()), 0);
}

// The same rules seen from the command-line tool: where a plain open would
// fail, the output box and exit status 1 and nothing changed; where a plain
// write would succeed, the output.
TEST_F(Placement, TheToolWritesWhereAPlainWriteWouldAndShowsTheBoxElsewhere) {
    // The tool and its input go where the probe's user can reach them: the
    // build tree may lie in a folder only we may enter (root's home).
    const auto tools = Folder("tools", 0755, /*ownedByProbe=*/false);
    const auto avi = tools / "placement-u8.avi";
    const auto tool = tools / "vexlo-extract";
    fs::copy_file(MakeFixture("placement-u8.avi",
                              "-f lavfi -i sine=duration=0.2:sample_rate=8000 -c:a pcm_u8"),
                  avi);
    fs::copy_file(VEXLO_EXTRACT_TOOL, tool);
    ASSERT_EQ(::chmod(avi.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    const auto locked = Folder("locked", RunningAsRoot() ? 0755 : 0555, /*ownedByProbe=*/false);
    const auto sticky = Folder("sticky", 01777, /*ownedByProbe=*/false);
    ::chmod(locked.c_str(), 0755);
    Write(locked / "writable.wav", "old");
    Write(locked / "read-only.wav", "old");
    Write(sticky / "others.wav", "old");
    ASSERT_EQ(::chmod((locked / "writable.wav").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((locked / "read-only.wav").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((sticky / "others.wav").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(locked.c_str(), RunningAsRoot() ? 0755 : 0555), 0);
    struct Case {
        fs::path output;
        bool written;
    };
    const Case cases[] = {
        {locked / "writable.wav", true},
        {sticky / "others.wav", true},
        {locked / "new.wav", false},
        {locked / "read-only.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.string());
        const std::string command =
            (RunningAsRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
            ShellQuote(tool.string()) + " --force --verbose --channels 1 --bits 8 --rate 8000 " +
            ShellQuote(avi.string()) + " " + ShellQuote(c.output.string()) + " 2>" +
            ShellQuote((dir / "err").string());
        const int status = RunCommand(command);
        const auto err = Text(dir / "err");
        if (c.written) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_EQ(Text(c.output).substr(0, 4), "RIFF");
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.find("ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」"), std::string::npos)
                << err;
            if (fs::exists(c.output)) { EXPECT_EQ(Text(c.output), "old"); }
        }
    }
    ::chmod(locked.c_str(), 0755);
    EXPECT_FALSE(fs::exists(locked / "new.wav"));
}

// Where the kernel guards links in sticky folders (fs.protected_symlinks),
// another user's link there is not followed, by a write of ours or by the
// check before it, even as root: the file it names stays as it was.
TEST_F(Placement, AnotherUsersLinkInAStickyFolderIsNotFollowedWhereTheKernelSaysSo) {
    int guarded = 0;
    std::ifstream("/proc/sys/fs/protected_symlinks") >> guarded;
    if (guarded == 0) GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
    if (!RunningAsRoot()) GTEST_SKIP() << "another user's link can only be made as root";
    const auto shared = Folder("shared", 01777, /*ownedByProbe=*/false);
    const auto victim = dir / "victim.wav";
    Write(victim, "ours");
    const auto link = shared / "out.wav";
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    const auto refused = file::CheckOutputPlace(link.c_str(), nullptr);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, ErrorReason::OutputRefused);
    EXPECT_FALSE(file::AtomicFile::Create(link.c_str(), file::AtomicFile::Sync::WhenReplacing));
    EXPECT_EQ(Text(victim), "ours");
}

}  // namespace
}  // namespace vexlo::test
