// Named temporaries that a killed writer left: the next write into the folder
// removes them when every sign says they are ours and dead, and nothing else:
// not a temporary that another process or another writer in this process is
// writing, not another user's file (also when we are root), not a file
// without our mark, with other links, or written a moment ago, not a name of
// another pattern, a link or a folder. As root and as nobody, in plain and
// sticky folders, on the local disk and on a FUSE folder.
#include "platform/file/temporary_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"
#include "tests/file/folder_entries.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/fuse_folder.h"

namespace vexlo::file {
namespace {

namespace fs = std::filesystem;
using test::FolderEntries;
using namespace std::chrono_literals;
using test::Child;
using test::TempDir;

// The one name that `after` has and `before` lacks, once it appears.
std::string NewName(const fs::path& dir, const std::set<std::string>& before) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& name : FolderEntries(dir)) {
            if (!before.contains(name) && IsTemporaryName(name)) return name;
        }
        std::this_thread::sleep_for(1ms);
    }
    return "(none appeared)";
}

std::span<const std::byte> AsBytes(const std::string& text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Sets a file's time of last write back by `seconds`, as if it had been
// left there that long ago.
void Age(const fs::path& path, long seconds) {
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

constexpr long kLongAgo = 2 * kLeftoverAgeSeconds;

// A file as a killed writer leaves it: our mark, written long ago, owned by `owner`.
void MakeLeftover(const fs::path& path, uid_t owner, bool marked = true) {
    test::WriteFileBytes(path, {'R', 'I', 'F', 'F'});
    if (marked) {
        ASSERT_EQ(::setxattr(path.c_str(), kTemporaryMarkAttribute, "vexlo", 5, 0), 0)
            << "this file system takes no user attributes";
    }
    if (owner != ::geteuid()) { ASSERT_EQ(::chown(path.c_str(), owner, owner), 0); }
    Age(path, kLongAgo);
}

class NamedTemporariesOnly : public ::testing::Test {
protected:
    void SetUp() override { UseNamedTemporariesOnly(true); }
    void TearDown() override { UseNamedTemporariesOnly(false); }
    TempDir dir;
};

TEST_F(NamedTemporariesOnly, TheNextWriteRemovesOnlyLeftoversNobodyHolds) {
    // A writer at work in another process.
    Child writing({VEXLO_ATOMIC_FILE_PROBE, "--named", (dir / "writing.wav").string()}, false);
    ASSERT_EQ(writing.ReadLine(), "named");
    ASSERT_TRUE(writing.Send("in progress"));
    const std::string writingName = NewName(dir.path(), {});

    // A writer at work in this process, as the tool's jobs are.
    auto before = FolderEntries(dir.path());
    auto sibling =
        AtomicFile::Create((dir / "sibling.wav").c_str(), AtomicFile::Sync::WhenReplacing);
    ASSERT_TRUE(sibling);
    ASSERT_TRUE(sibling->Write(AsBytes("sibling")));
    const std::string siblingName = NewName(dir.path(), before);

    // A writer killed mid-write leaves its temporary.
    before = FolderEntries(dir.path());
    {
        Child killed({VEXLO_ATOMIC_FILE_PROBE, "--named", (dir / "killed.wav").string()}, false);
        ASSERT_EQ(killed.ReadLine(), "named");
        ASSERT_TRUE(killed.Send("cut short"));
        ASSERT_NE(NewName(dir.path(), before), "(none appeared)");
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        killed.Wait();
    }
    const std::string killedName = NewName(dir.path(), before);
    // Long unwritten, all three: only the lock tells the dead from the living.
    for (const auto& name : {writingName, siblingName, killedName}) Age(dir / name, kLongAgo);

    // Names that are not of the pattern, and entries that are no files.
    const std::set<std::string> others = {".vexlo-notours", ".vexlo-ab-cd", "vexlo-abcdef1",
                                          ".vexlo-Dir123", ".vexlo-Lnk123"};
    for (const char* name : {".vexlo-notours", ".vexlo-ab-cd", "vexlo-abcdef1"}) {
        test::WriteFileBytes(dir / name, {'x'});
    }
    fs::create_directory(dir / ".vexlo-Dir123");
    fs::create_symlink(dir / ".vexlo-notours", dir / ".vexlo-Lnk123");

    auto file = AtomicFile::Create((dir / "out.wav").c_str(), AtomicFile::Sync::WhenReplacing);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write(AsBytes("new")));
    ASSERT_TRUE(file->Commit());

    std::set<std::string> expected = others;
    expected.insert({"out.wav", writingName, siblingName});
    EXPECT_EQ(FolderEntries(dir.path()), expected) << "the leftover was " << killedName;

    // The writers whose files stayed finish as if nothing had happened.
    EXPECT_TRUE(sibling->Commit());
    writing.CloseInput();
    EXPECT_EQ(test::ShellStatus(writing.Wait()), 0);
    EXPECT_TRUE(fs::exists(dir / "writing.wav"));
    EXPECT_TRUE(fs::exists(dir / "sibling.wav"));
}

// Who writes, into what folder, on what file system.
struct Setting {
    bool asNobody;
    bool sticky;
    bool onFuse;
};

std::string SettingName(const ::testing::TestParamInfo<Setting>& info) {
    return std::string(info.param.asNobody ? "Nobody" : "Self") +
           (info.param.sticky ? "Sticky" : "Plain") + (info.param.onFuse ? "Fuse" : "Local");
}

class LeftoverSigns : public ::testing::TestWithParam<Setting> {};

TEST_P(LeftoverSigns, OnlyOurOwnDeadMarkedTemporariesGo) {
    const Setting setting = GetParam();
    if (setting.asNobody && !test::RunningAsRoot()) {
        GTEST_SKIP() << "writing as another user needs root";
    }
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path lower = dir / "lower";
    fs::create_directory(lower);
    ASSERT_EQ(::chmod(lower.c_str(), setting.sticky ? 01777 : 0777), 0);
    std::optional<test::FuseFolder> fuse;
    fs::path folder = lower;
    if (setting.onFuse) {
        fuse.emplace(lower, dir / "mount");
        if (!fuse->mounted()) GTEST_SKIP() << fuse->why;
        folder = dir / "mount";
    }
    const uid_t writer = setting.asNobody ? test::kNobody : ::geteuid();
    // Another user's files can only be made as root.
    const bool otherUser = test::RunningAsRoot();
    const uid_t other = setting.asNobody ? 0 : test::kNobody;

    struct Entry {
        const char* name;
        bool removed;
    };
    std::vector<Entry> entries = {
        {".vexlo-Dead01", true},   // ours, marked, one link, long unwritten
        {".vexlo-Fresh1", false},  // written a moment ago
        {".vexlo-backup", false},  // a name a user chose: no mark
        {".vexlo-Links1", false},  // a second name elsewhere
        {"other-name", false},     //   (that name)
        {".vexlo-Lnk123", false},  // a link to a dead leftover of another name
        {"link-target", false},    //   (its target)
    };
    MakeLeftover(folder / ".vexlo-Dead01", writer);
    MakeLeftover(folder / ".vexlo-Fresh1", writer);
    Age(folder / ".vexlo-Fresh1", 0);
    MakeLeftover(folder / ".vexlo-backup", writer, /*marked=*/false);
    MakeLeftover(folder / ".vexlo-Links1", writer);
    fs::create_hard_link(folder / ".vexlo-Links1", folder / "other-name");
    Age(folder / ".vexlo-Links1", kLongAgo);
    MakeLeftover(folder / "link-target", writer);
    fs::create_symlink("link-target", folder / ".vexlo-Lnk123");
    if (otherUser) {
        entries.push_back({".vexlo-Other1", false});  // another user's
        MakeLeftover(folder / ".vexlo-Other1", other);
    }

    // Without --named on FUSE: the file system itself refuses unnamed files.
    std::vector<std::string> probe = {VEXLO_ATOMIC_FILE_PROBE};
    if (!setting.onFuse) probe.push_back("--named");
    probe.push_back((folder / "out.wav").string());
    Child writing(probe, setting.asNobody);
    ASSERT_EQ(writing.ReadLine(), "named");
    ASSERT_TRUE(writing.Send("new"));
    writing.CloseInput();
    ASSERT_EQ(test::ShellStatus(writing.Wait()), 0);

    std::set<std::string> expected = {"out.wav"};
    for (const Entry& entry : entries) {
        if (!entry.removed) expected.insert(entry.name);
    }
    EXPECT_EQ(FolderEntries(folder), expected);
    std::string mark(16, '\0');
    EXPECT_LT(
        ::getxattr((folder / "out.wav").c_str(), kTemporaryMarkAttribute, mark.data(), mark.size()),
        0)
        << "the written file carries no mark of a temporary";
}

INSTANTIATE_TEST_SUITE_P(Writers, LeftoverSigns,
                         ::testing::Values(Setting{false, false, false},
                                           Setting{false, true, false}, Setting{true, false, false},
                                           Setting{true, true, false}, Setting{false, false, true},
                                           Setting{false, true, true}, Setting{true, false, true},
                                           Setting{true, true, true}),
                         SettingName);

}  // namespace
}  // namespace vexlo::file
