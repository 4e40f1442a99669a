#include "platform/file/temporary_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vexlo::file {

namespace {

constexpr std::string_view kPrefix = ".vexlo-";
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
static_assert(kPrefix.size() + 6 == kTemporaryNameBytes);
constexpr int kNameAttempts = 100;
// What the mark holds: the pattern's prefix, so that a mark is never empty.
constexpr std::string_view kMarkValue = "vexlo";

std::string RandomName() {
    unsigned char random[kTemporaryNameBytes - kPrefix.size()] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (auto& r : random) r = static_cast<unsigned char>(::rand());
    }
    std::string name(kPrefix);
    for (unsigned char r : random) name.push_back(kLetters[r % kLetters.size()]);
    return name;
}

// A lock on the whole file, of `type` (F_WRLCK by its writer, F_RDLCK by a
// clean-up that looks whether the writer is gone), not waited for.
// 0, or the errno of the refusal.
int LockWholeFile(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file grows
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool IsHeldByAnother(int errorNumber) { return errorNumber == EAGAIN || errorNumber == EACCES; }

// Whether `name` in `directoryFd` is still the file of `fd`.
bool NamesFile(int directoryFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

bool CarriesOurMark(int fd) {
    char value[16] = {};
    const ssize_t got = ::fgetxattr(fd, kTemporaryMarkAttribute, value, sizeof value);
    return got == static_cast<ssize_t>(kMarkValue.size()) &&
           std::string_view(value, static_cast<std::size_t>(got)) == kMarkValue;
}

bool LongUnwritten(const struct stat& status) {
    const std::time_t now = std::time(nullptr);
    return now - status.st_mtim.tv_sec >= kLeftoverAgeSeconds;
}

// Removes `name` when every sign says it is a leftover of ours (see the
// header). The cheap signs are looked at first, and the lock last: held
// under our read lock, the file cannot be taken by a writer between the
// look and the removal, and the name is checked to be still this file's.
void RemoveIfLeftover(int directoryFd, const char* name) {
    const int fd =
        ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    const bool ours = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      status.st_nlink == 1 && status.st_uid == ::geteuid() &&
                      LongUnwritten(status) && CarriesOurMark(fd);
    if (ours && LockWholeFile(fd, F_RDLCK) == 0 && NamesFile(directoryFd, name, fd)) {
        ::unlinkat(directoryFd, name, 0);
    }
    ::close(fd);
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryNameBytes || !name.starts_with(kPrefix)) return false;
    return name.substr(kPrefix.size()).find_first_not_of(kLetters) == std::string_view::npos;
}

bool LockTemporary(int fd) { return !IsHeldByAnother(LockWholeFile(fd, F_WRLCK)); }

std::string MakeLockedTemporary(int directoryFd, unsigned mode, int& fd) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = RandomName();
        fd = ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      static_cast<mode_t>(mode & 07777));
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        // Marked at once: a writer killed before it leaves an empty file
        // without the mark, which stays (a sign is missing).
        if (::fsetxattr(fd, kTemporaryMarkAttribute, kMarkValue.data(), kMarkValue.size(),
                        XATTR_CREATE) != 0) {
            // No extended attributes here: the file, if left, is never removed.
        }
        // A clean-up in another process may have taken the new file for a
        // leftover between its creation and the lock: it then holds the file
        // or has removed the name, and another name is tried.
        if (LockTemporary(fd) && NamesFile(directoryFd, name, fd)) return name;
        ::close(fd);
        fd = -1;
    }
    errno = EEXIST;
    return {};
}

std::string NameUnnamedTemporary(int directoryFd, int unnamedFd) {
    const std::string self = "/proc/self/fd/" + std::to_string(unnamedFd);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = RandomName();
        if (::linkat(AT_FDCWD, self.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return name;
        }
        // Without /proc, root may link the descriptor itself.
        if (errno == ENOENT &&
            ::linkat(unnamedFd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) {
            return name;
        }
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

void UnmarkTemporary(int fd) {
    if (::fremovexattr(fd, kTemporaryMarkAttribute) != 0) {
        // It had none (an unnamed temporary, a file system without them).
    }
}

void RemoveLeftoverTemporaries(int directoryFd) {
    const int listingFd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0) return;  // a folder we may not list keeps what it has
    DIR* listing = ::fdopendir(listingFd);
    if (listing == nullptr) {
        ::close(listingFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
            IsTemporaryName(entry->d_name)) {
            RemoveIfLeftover(directoryFd, entry->d_name);
        }
    }
    ::closedir(listing);
}

}  // namespace vexlo::file
