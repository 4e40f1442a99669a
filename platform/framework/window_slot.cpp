#include "platform/framework/window_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexlo::fw {
namespace {

// The settings' folder (the company's, in the configuration folder), and the
// configuration folder when it is missing, made as the settings make them:
// readable by their user alone. What lies above (the home) must exist: a
// home that is gone is not made again.
bool MakeFolder(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = folder.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool LockByte(int fd, int number) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = number;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

WindowSlot::WindowSlot(const std::string& folder, const std::string& program) {
    if (folder.empty() || program.empty() || !MakeFolder(folder)) return;
    const std::string path = folder + "/" + program + ".windows";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    for (int number = 0; number < kSlots; ++number) {
        if (LockByte(fd_, number)) {
            number_ = number;
            return;
        }
    }
    // Every number held (or the file system takes no locks): the first place.
    ::close(fd_);
    fd_ = -1;
}

WindowSlot::~WindowSlot() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vexlo::fw
