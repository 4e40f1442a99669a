// A file system of a few kilobytes for one test: a tmpfs of `bytes` bytes
// mounted on a fresh folder, unmounted when the test is done. Mounting needs
// root (and a kernel that lets the process mount); where that is not given,
// Mounted() is false and Why() says why, for the test's skip message.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::uint64_t bytes) : place_(folder_ / "disk") {
        std::filesystem::create_directory(place_);
        if (::geteuid() != 0) {
            why_ = "a file system can be mounted only as root";
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("tmpfs", place_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_ = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool Mounted() const { return mounted_; }
    [[nodiscard]] const std::string& Why() const { return why_; }
    [[nodiscard]] const std::filesystem::path& path() const { return place_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return place_ / name;
    }

private:
    TempDir folder_;
    std::filesystem::path place_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace vexlo::test
