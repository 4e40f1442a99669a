// Named temporaries that a killed writer left: the next write into the folder
// removes them, and nothing else: not a temporary that another process or
// another writer in this process is writing, not a name of another pattern,
// not a link or a folder.
#include "platform/file/temporary_names.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/file/atomic_file.h"
#include "tests/file/folder_entries.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"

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

}  // namespace
}  // namespace vexlo::file
