// A FUSE folder (bindfs) over a folder of the test's own: a file system that
// refuses O_TMPFILE, as network shares and USB sticks mounted through FUSE
// do. Where FUSE cannot be had (no bindfs, no /dev/fuse, no right to mount),
// the folder is not mounted and `why` says so, for the test's skip message.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {

class FuseFolder {
public:
    // Mounts `lower` at `mount` (made here), open to every user, as a shared
    // folder is.
    FuseFolder(const std::filesystem::path& lower, const std::filesystem::path& mount)
        : mount_(mount) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "FUSE is not available here (/dev/fuse cannot be opened)";
            return;
        }
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            why = "bindfs is not installed (scripts/install-deps.sh installs it)";
            return;
        }
        std::filesystem::create_directories(mount);
        const std::string options = ::geteuid() == 0 ? "-o allow_other " : "";
        const std::string command = "bindfs " + options + ShellQuote(lower.string()) + " " +
                                    ShellQuote(mount.string()) + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            why = "a FUSE folder cannot be mounted here (bindfs failed)";
            return;
        }
        mounted_ = true;
    }
    ~FuseFolder() {
        if (!mounted_) return;
        const std::string quoted = ShellQuote(mount_.string());
        const std::string command = "fusermount3 -u " + quoted + " 2>/dev/null || fusermount -u " +
                                    quoted + " 2>/dev/null || umount " + quoted + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            // Left mounted: the folder's removal then fails, and says where.
        }
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    std::string why;

private:
    std::filesystem::path mount_;
    bool mounted_ = false;
};

}  // namespace vexlo::test
