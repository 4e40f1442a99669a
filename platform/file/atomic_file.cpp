#include "platform/file/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/file/termination.h"

namespace vexlo::file {

namespace {

constexpr std::size_t kWriteSliceBytes = std::size_t{1} << 20;
// The kernel's own limit for following symbolic links.
constexpr int kMaximumLinkHops = 40;
constexpr char kTemporaryPrefix[] = ".vexlo-";
constexpr int kTemporaryNameAttempts = 100;
constexpr std::string_view kAccessAclAttribute = "system.posix_acl_access";
constexpr std::string_view kUserAttributePrefix = "user.";

std::atomic<bool> namedTemporariesOnly{false};
void (*beforeCommitHook)() = nullptr;

ErrorReason ReasonFor(int errorNumber, ErrorReason otherwise) {
    if (errorNumber == ENOSPC || errorNumber == EDQUOT) return ErrorReason::DiskFull;
    if (errorNumber == ENOMEM) return ErrorReason::OutOfMemory;
    if (errorNumber == ECANCELED) return ErrorReason::Cancelled;
    return otherwise;
}

// Records the failure and leaves errno as the cause.
void RecordFailure(const std::string& what, int errorNumber, ErrorReason otherwise) {
    const ErrorReason reason = ReasonFor(errorNumber, otherwise);
    PlatformError error;
    error.category =
        reason == ErrorReason::Cancelled ? ErrorCategory::Cancelled : ErrorCategory::Io;
    error.message = reason == ErrorReason::Cancelled ? what + ": cancelled"
                                                     : what + ": " + std::strerror(errorNumber);
    error.reason = reason;
    SetLastPlatformError(std::move(error));
    errno = errorNumber;
}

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

// The path that a write through `path` reaches: symbolic links in the last
// place followed, relative ones from their own folder; the last link's
// target whether it exists or not. False with errno ELOOP for a cycle.
// `descriptorLink` tells whether a link of /proc (/dev/stdout, /proc/self/fd/N)
// was passed: such a link names an open descriptor, not a place in a folder.
bool FollowLinks(std::string path, std::string& resolved, bool& descriptorLink) {
    descriptorLink = false;
    for (int hop = 0; hop < kMaximumLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = std::move(path);
            return true;
        }
        if (path.starts_with("/proc/")) descriptorLink = true;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            resolved = std::move(path);  // the open that follows tells what is wrong
            return true;
        }
        std::string link(buffer.data(), static_cast<std::size_t>(length));
        if (link.empty()) {
            resolved = std::move(path);
            return true;
        }
        path = link.front() == '/' ? link : ParentOf(path) + '/' + link;
    }
    errno = ELOOP;
    return false;
}

bool WriteAll(int fd, const std::byte* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// A name ".vexlo-XXXXXX" that is not taken yet, made in `directoryFd` as a
// new empty file (when `fd` is given) or as a hard link to the unnamed file
// `unnamedFd`. Returns the name, or "" with errno set.
std::string MakeTemporaryName(int directoryFd, int* fd, int unnamedFd, unsigned mode = 0666) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            for (auto& r : random) r = static_cast<unsigned char>(::rand());
        }
        std::string name = kTemporaryPrefix;
        for (unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
        if (fd != nullptr) {
            *fd = ::openat(directoryFd, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                           static_cast<mode_t>(mode & 07777));
            if (*fd >= 0) return name;
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(unnamedFd);
            if (::linkat(AT_FDCWD, self.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                return name;
            }
            // Without /proc, root may link the descriptor itself.
            if (errno == ENOENT &&
                ::linkat(unnamedFd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) {
                return name;
            }
        }
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// The replaced file's extended attributes that a user may set: "user." ones
// and the access ACL. Attributes the file system or the kernel refuses are
// left out: the file is written all the same.
void CopyExtendedAttributes(const std::string& from, int toFd) {
    const ssize_t listBytes = ::llistxattr(from.c_str(), nullptr, 0);
    if (listBytes <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(listBytes));
    const ssize_t got = ::llistxattr(from.c_str(), names.data(), names.size());
    if (got <= 0) return;
    std::vector<char> value;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const std::string_view name(names.data() + at);
        at += name.size() + 1;
        if (name != kAccessAclAttribute && !name.starts_with(kUserAttributePrefix)) continue;
        const std::string key(name);
        const ssize_t valueBytes = ::lgetxattr(from.c_str(), key.c_str(), nullptr, 0);
        if (valueBytes < 0) continue;
        value.resize(static_cast<std::size_t>(valueBytes));
        const ssize_t read = ::lgetxattr(from.c_str(), key.c_str(), value.data(), value.size());
        if (read < 0) continue;
        static_cast<void>(
            ::fsetxattr(toFd, key.c_str(), value.data(), static_cast<std::size_t>(read), 0));
    }
}

// Another user's file in a sticky folder: only its owner, the folder's owner
// or a process with CAP_FOWNER may rename over it or unlink it.
bool StickyFolderForbidsReplacing(const struct stat& folder, const struct stat& file) {
    if ((folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t self = ::geteuid();
    return self != 0 && file.st_uid != self && folder.st_uid != self;
}

bool RefusesUnnamedFiles(int errorNumber) {
    return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

// Puts a folder's entries (a new name, a rename) on the disk; not every file
// system can sync a folder, and nothing is lost when one cannot.
void SyncFolder(int directoryFd) {
    const int folder = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    static_cast<void>(::fsync(folder));
    ::close(folder);
}

bool IsPermissionError(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

}  // namespace

struct AtomicFile::State {
    // Declared first, so that it ends last: after the temporary is gone.
    CooperativeTermination scope;
    Sync sync = Sync::WhenReplacing;
    Method method = Method::UnnamedTemporary;
    std::string target;         // as given, for messages
    std::string resolved;       // the file that is written
    std::string resolvedName;   // its name in `directoryFd`
    int directoryFd = -1;       // the target's folder (O_PATH)
    int fd = -1;                // what the bytes go to
    std::string temporaryName;  // NamedTemporary: the name in the folder
    int temporaryEntry = -1;    // its entry in the signal handler's list
    bool replacing = false;     // an existing file takes the new one's place
    bool emptied = false;       // InPlace: the old content is gone
    bool inPlaceCommitBegun = false;
    bool failed = false;
    bool committed = false;
    WorkMonitor* monitor = nullptr;

    bool Fail(const std::string& what, int errorNumber) {
        failed = true;
        RecordFailure(what, errorNumber, ErrorReason::OutputRefused);
        return false;
    }

    // The work's commit begins: false (and the temporary dropped) when it was
    // cancelled first.
    bool BeginCommit() {
        if (BeginCommitOfWork(monitor)) return true;
        Discard();
        return Fail("writing " + target, ECANCELED);
    }

    // A file written in place loses its old content here, so this is where
    // its commit begins: after it, the file can only be finished.
    bool EmptyInPlace() {
        if (!BeginCommit()) return false;
        inPlaceCommitBegun = true;
        if (::ftruncate(fd, 0) != 0) return Fail("cannot empty " + target, errno);
        emptied = true;
        return true;
    }

    void ForgetTemporaryName() {
        detail::UnregisterTemporary(std::exchange(temporaryEntry, -1));
        temporaryName.clear();
    }

    void Discard() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
        if (!temporaryName.empty()) {
            ::unlinkat(directoryFd, temporaryName.c_str(), 0);
            ForgetTemporaryName();
        }
    }

    ~State() {
        if (!committed) Discard();
        if (fd >= 0) ::close(fd);
        if (directoryFd >= 0) ::close(directoryFd);
    }
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

AtomicFile::Method AtomicFile::method() const { return state_->method; }
const std::string& AtomicFile::resolvedTarget() const { return state_->resolved; }

void UseNamedTemporariesOnly(bool namedOnly) { namedTemporariesOnly.store(namedOnly); }

void RunBeforeCommit(void (*hook)()) { beforeCommitHook = hook; }

std::optional<AtomicFile> AtomicFile::Create(const char* target, Sync sync,
                                             std::uint64_t expectedBytes, unsigned newFileMode) {
    auto state = std::make_unique<State>();
    state->sync = sync;
    state->target = target != nullptr ? target : "";
    auto refuse = [&](const std::string& what, int errorNumber) -> std::optional<AtomicFile> {
        RecordFailure(what, errorNumber, ErrorReason::OutputRefused);
        return std::nullopt;
    };
    if (state->target.empty()) return refuse("no output file was named", ENOENT);
    bool descriptorLink = false;
    if (!FollowLinks(state->target, state->resolved, descriptorLink)) {
        return refuse("cannot open " + state->target, errno);
    }
    state->resolvedName = NameOf(state->resolved);
    const std::string folder = ParentOf(state->resolved);

    // What the target is, as the kernel follows it.
    struct stat existing {};
    const bool exists = ::stat(state->target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return refuse("cannot open " + state->target, errno);
    if (exists && S_ISDIR(existing.st_mode)) return refuse("cannot open " + state->target, EISDIR);

    if (exists && (!S_ISREG(existing.st_mode) || descriptorLink)) {
        // A device, a pipe, or an open descriptor (/dev/stdout): written as a
        // plain open would, in place.
        state->fd = ::open(state->target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (state->fd < 0) return refuse("cannot open " + state->target, errno);
        state->resolved = state->target;
        state->method = Method::InPlace;
        state->emptied = true;
    } else {
        // Whatever comes next, a plain open for writing must be allowed.
        int probe = -1;
        if (exists) {
            probe = ::open(state->resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (probe < 0) return refuse("cannot open " + state->target, errno);
        }
        state->directoryFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (state->directoryFd < 0) {
            const int error = errno;
            if (probe >= 0) ::close(probe);
            return refuse("cannot open the folder " + folder, error);
        }
        struct stat folderStatus {};
        const bool inPlaceOnly = exists && ::fstat(state->directoryFd, &folderStatus) == 0 &&
                                 StickyFolderForbidsReplacing(folderStatus, existing);
        int error = 0;
        if (!inPlaceOnly) {
            if (!namedTemporariesOnly.load()) {
                state->fd = ::openat(state->directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                                     static_cast<mode_t>(newFileMode & 07777));
                error = errno;
            }
            if (state->fd < 0 && (namedTemporariesOnly.load() || RefusesUnnamedFiles(error))) {
                state->temporaryName =
                    MakeTemporaryName(state->directoryFd, &state->fd, -1, newFileMode);
                error = errno;
                if (state->fd >= 0) {
                    state->method = Method::NamedTemporary;
                    state->temporaryEntry =
                        detail::RegisterTemporary(state->directoryFd, state->temporaryName.c_str());
                }
            }
        }
        if (state->fd < 0) {
            if (exists && (inPlaceOnly || IsPermissionError(error))) {
                // The folder allows nothing but writing the file itself.
                const int flags = ::fcntl(probe, F_GETFL);
                ::fcntl(probe, F_SETFL, flags & ~O_NONBLOCK);
                state->fd = probe;
                state->method = Method::InPlace;
            } else {
                if (probe >= 0) ::close(probe);
                return refuse("cannot create a file in " + folder, error);
            }
        } else {
            if (probe >= 0) ::close(probe);
            state->replacing = exists;
        }
    }

    if (state->replacing) {
        // The new file takes the old one's place and keeps what it can of it.
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(state->fd, existing.st_uid, existing.st_gid) != 0) {
            static_cast<void>(::fchown(state->fd, static_cast<uid_t>(-1), existing.st_gid));
        }
        if (::fchmod(state->fd, existing.st_mode & 07777) != 0) {
            return refuse("cannot set the permissions of the new " + state->target, errno);
        }
        CopyExtendedAttributes(state->resolved, state->fd);
    }

    state->monitor = CurrentWorkMonitor();
    if (state->monitor != nullptr) state->monitor->Begin(WorkPhase::Writing, expectedBytes);
    return AtomicFile(std::move(state));
}

bool AtomicFile::Write(std::span<const std::byte> bytes) {
    State& s = *state_;
    if (s.failed || s.committed) return s.Fail("cannot write " + s.target, EBADF);
    const std::byte* next = bytes.data();
    std::size_t left = bytes.size();
    do {
        if (WorkCancelled(s.monitor)) return s.Fail("writing " + s.target, ECANCELED);
        // Only a file written in place has old content to drop. A temporary
        // starts empty, and truncating it would make ext4 flush the whole file
        // when it is closed (its guard for files rewritten after truncation).
        if (s.method == Method::InPlace && !s.emptied) {
            if (!s.EmptyInPlace()) return false;
        }
        const std::size_t slice = std::min(left, kWriteSliceBytes);
        if (!WriteAll(s.fd, next, slice)) return s.Fail("cannot write " + s.target, errno);
        if (s.monitor != nullptr) s.monitor->Advance(slice);
        next += slice;
        left -= slice;
    } while (left > 0);
    return true;
}

bool AtomicFile::Commit() {
    State& s = *state_;
    if (s.failed || s.committed) return s.Fail("cannot finish " + s.target, EBADF);
    if (s.method == Method::InPlace && !s.emptied && !s.EmptyInPlace()) return false;

    const bool sync = s.sync == Sync::Always || s.replacing;
    if (sync && ::fsync(s.fd) != 0 && !(s.method == Method::InPlace && errno == EINVAL)) {
        return s.Fail("cannot write " + s.target, errno);
    }
    if (beforeCommitHook != nullptr) beforeCommitHook();
    if (s.method == Method::InPlace) {
        // A device or a pipe has had every byte; a file written in place began
        // its commit when it was emptied.
        if (!s.inPlaceCommitBegun && !s.BeginCommit()) return false;
        const int fd = std::exchange(s.fd, -1);
        if (::close(fd) != 0) return s.Fail("cannot write " + s.target, errno);
        s.committed = true;
        return true;
    }

    // The last moment a cancel can keep the old file.
    if (!s.BeginCommit()) return false;
    if (s.method == Method::UnnamedTemporary) {
        if (!s.replacing) {
            // A new file is linked straight into place; if one appeared there
            // meanwhile, it is replaced like any other.
            const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
            int linked = ::linkat(AT_FDCWD, self.c_str(), s.directoryFd, s.resolvedName.c_str(),
                                  AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) {
                linked = ::linkat(s.fd, "", s.directoryFd, s.resolvedName.c_str(), AT_EMPTY_PATH);
            }
            if (linked == 0) {
                const int fd = std::exchange(s.fd, -1);
                if (::close(fd) != 0) {
                    const int error = errno;
                    ::unlinkat(s.directoryFd, s.resolvedName.c_str(), 0);
                    return s.Fail("cannot write " + s.target, error);
                }
                s.committed = true;
                if (s.sync == Sync::Always) SyncFolder(s.directoryFd);
                return true;
            }
            if (errno != EEXIST) return s.Fail("cannot create " + s.target, errno);
        }
        // rename() is the one call that replaces a file in a single step; it
        // needs a name, given for the moment between the two calls.
        s.temporaryName = MakeTemporaryName(s.directoryFd, nullptr, s.fd);
        if (s.temporaryName.empty())
            return s.Fail("cannot create a file beside " + s.target, errno);
        s.temporaryEntry = detail::RegisterTemporary(s.directoryFd, s.temporaryName.c_str());
    }

    const int fd = std::exchange(s.fd, -1);
    if (::close(fd) != 0) return s.Fail("cannot write " + s.target, errno);
    if (::renameat(s.directoryFd, s.temporaryName.c_str(), s.directoryFd, s.resolvedName.c_str()) !=
        0) {
        return s.Fail("cannot replace " + s.target, errno);
    }
    s.ForgetTemporaryName();
    s.committed = true;
    if (s.sync == Sync::Always) SyncFolder(s.directoryFd);
    return true;
}

}  // namespace vexlo::file
