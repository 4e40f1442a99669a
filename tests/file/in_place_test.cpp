// Files written in place, as a plain fopen(path, "wb") writes them: one with
// other hard links, whose every name shows the new content; and, on a small
// tmpfs of its own (as root), a disk that cannot hold the new content, which
// leaves the old file as it was, and one that fills up after the old content
// went, which leaves the file cut short as its writer says.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/file/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::file {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Sync = AtomicFile::Sync;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::vector<unsigned char> Pattern(std::size_t size, unsigned char seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + seed);
    return bytes;
}

std::span<const std::byte> AsBytes(const std::vector<unsigned char>& bytes) {
    return std::as_bytes(std::span(bytes));
}

ino_t InodeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(InPlace, AFileWithOtherHardLinksIsWrittenThroughEveryName) {
    TempDir dir;
    const auto path = dir / "out.wav";
    WriteFileBytes(path, Pattern(5000, 1));
    fs::create_hard_link(path, dir / "other-name.wav");
    const ino_t before = InodeOf(path);

    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing, 3000);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->method(), AtomicFile::Method::InPlace);
    const auto content = Pattern(3000, 2);
    ASSERT_TRUE(file->Write(AsBytes(content)));
    ASSERT_TRUE(file->Commit());

    EXPECT_EQ(InodeOf(path), before);
    EXPECT_EQ(ReadFileBytes(path), content);  // nothing left of the longer old content
    EXPECT_EQ(ReadFileBytes(dir / "other-name.wav"), content);
    EXPECT_EQ(fs::hard_link_count(path), 2u);
}

// A tmpfs of 4 MiB mounted on a scratch folder for one test.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
            GTEST_SKIP() << "this machine lets no tmpfs be mounted: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(dir.path().c_str(), MNT_DETACH);
    }

    static std::uint64_t FreeBytes(const fs::path& path) {
        struct statvfs disk {};
        return ::statvfs(path.c_str(), &disk) == 0 ? std::uint64_t{disk.f_bavail} * disk.f_frsize
                                                   : 0;
    }
    // Fills the disk until `freeBytes` are left.
    void LeaveFree(std::uint64_t freeBytes) {
        const std::uint64_t now = FreeBytes(dir.path());
        ASSERT_GT(now, freeBytes);
        WriteFileBytes(dir / "filler", std::vector<unsigned char>(now - freeBytes, 'f'));
    }

    TempDir dir;

private:
    bool mounted_ = false;
};

// 1 MiB of old content, 1.5 MiB free: 3 MiB cannot be written, 2 MiB can
// (the old content's space counts).
TEST_F(SmallDisk, ContentTheDiskCannotHoldLeavesTheOldFileAsItWas) {
    const auto path = dir / "out.wav";
    const auto old = Pattern(kMiB, 3);
    WriteFileBytes(path, old);
    fs::create_hard_link(path, dir / "other-name.wav");
    LeaveFree(3 * kMiB / 2);
    const std::uint64_t freeBefore = FreeBytes(dir.path());

    const auto tooLarge = Pattern(3 * kMiB, 4);
    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing, tooLarge.size());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->method(), AtomicFile::Method::InPlace);
    ClearLastPlatformError();
    EXPECT_FALSE(file->Write(AsBytes(tooLarge)));
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::DiskFull);
    EXPECT_NE(LastPlatformError()->message.find(path.string() + " was left as it was"),
              std::string::npos)
        << LastPlatformError()->message;
    file.reset();
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(ReadFileBytes(dir / "other-name.wav"), old);
    EXPECT_EQ(FreeBytes(dir.path()), freeBefore);  // nothing kept of the reservation

    const auto fits = Pattern(2 * kMiB, 5);
    auto second = AtomicFile::Create(path.c_str(), Sync::WhenReplacing, fits.size());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Write(AsBytes(fits)));
    ASSERT_TRUE(second->Commit());
    EXPECT_EQ(ReadFileBytes(dir / "other-name.wav"), fits);
}

// A writer that could not tell the size reserves nothing: the disk fills up
// after the old content went, and the file keeps what its amendment keeps.
TEST_F(SmallDisk, AFileCutShortAfterItWasEmptiedIsAmendedAndSaysSo) {
    const auto path = dir / "out.wav";
    WriteFileBytes(path, Pattern(kMiB, 6));
    fs::create_hard_link(path, dir / "other-name.wav");
    LeaveFree(3 * kMiB / 2);

    auto file = AtomicFile::Create(path.c_str(), Sync::WhenReplacing, /*expectedBytes=*/0);
    ASSERT_TRUE(file);
    std::uint64_t seenWritten = 0;
    file->AmendWhenCutShort([&](std::uint64_t bytesWritten) {
        seenWritten = bytesWritten;
        // Keeps whole kilobytes, and says so in its first four bytes.
        return AtomicFile::Amendment{
            bytesWritten / 1024 * 1024,
            {{0, {std::byte{'C'}, std::byte{'U'}, std::byte{'T'}, std::byte{'!'}}},
             {bytesWritten, {std::byte{'x'}}}}};  // beyond the kept bytes: left out
    });
    const auto content = Pattern(4 * kMiB, 7);
    ClearLastPlatformError();
    EXPECT_FALSE(file->Write(AsBytes(content)));
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->reason, ErrorReason::DiskFull);
    EXPECT_NE(LastPlatformError()->message.find(path.string() + " is now incomplete"),
              std::string::npos)
        << LastPlatformError()->message;
    file.reset();

    ASSERT_GT(seenWritten, kMiB);  // the old content's space was used
    const auto kept = ReadFileBytes(dir / "other-name.wav");
    ASSERT_EQ(kept.size(), seenWritten / 1024 * 1024);
    std::vector<unsigned char> expected(content.begin(), content.begin() + kept.size());
    std::memcpy(expected.data(), "CUT!", 4);
    EXPECT_EQ(kept, expected);
}

}  // namespace
}  // namespace vexlo::file
