#include "platform/file/target_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace vexlo::file {

namespace {

// The kernel's own limit for following symbolic links.
constexpr int kMaximumLinkHops = 40;

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the kernel's fs.protected_symlinks is set (read once).
bool SymlinksProtected() {
    static const bool protectedLinks = [] {
        std::FILE* setting = std::fopen("/proc/sys/fs/protected_symlinks", "re");
        if (setting == nullptr) return false;
        int value = 0;
        const bool read = std::fscanf(setting, "%d", &value) == 1;
        std::fclose(setting);
        return read && value != 0;
    }();
    return protectedLinks;
}

// The kernel's rule: in a sticky folder that everybody may write, a link is
// followed only by its owner, or when the folder's owner owns the link too.
bool MayFollow(const std::string& linkPath, const struct stat& link) {
    if (!SymlinksProtected()) return true;
    struct stat folder {};
    if (::stat(ParentOf(linkPath).c_str(), &folder) != 0) return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// A link that lives on /proc is one of its magic links to open files.
bool OnProc(const struct stat& link) {
    static const std::optional<dev_t> procDevice = []() -> std::optional<dev_t> {
        struct stat proc {};
        if (::stat("/proc/self/fd", &proc) != 0) return std::nullopt;
        return proc.st_dev;
    }();
    return procDevice && link.st_dev == *procDevice;
}

// N, for a link "N" in this process's folder of descriptors (however that
// folder was named: /proc/self/fd, /dev/fd, /proc/<our pid>/fd).
std::optional<int> OwnDescriptorNamedBy(const std::string& linkPath) {
    const std::string name = NameOf(linkPath);
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    struct stat folder {};
    struct stat own {};
    if (::stat(ParentOf(linkPath).c_str(), &folder) != 0 || ::stat("/proc/self/fd", &own) != 0 ||
        !SameInode(folder, own)) {
        return std::nullopt;
    }
    return std::stoi(name);
}

}  // namespace

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<TargetPath> FollowTarget(const std::string& start) {
    TargetPath target;
    std::string path = start;
    for (int hop = 0; hop < kMaximumLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target.resolved = std::move(path);
            return target;
        }
        if (OnProc(status)) {
            // The descriptor is the target; what its link reads is only a name.
            target.descriptorLink = true;
            target.ownDescriptor = OwnDescriptorNamedBy(path);
            target.resolved = std::move(path);
            return target;
        }
        if (!MayFollow(path, status)) {
            errno = EACCES;
            return std::nullopt;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            target.resolved = std::move(path);  // the open that follows tells what is wrong
            return target;
        }
        const std::string link(buffer.data(), static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : ParentOf(path) + '/' + link;
    }
    errno = ELOOP;
    return std::nullopt;
}

}  // namespace vexlo::file
