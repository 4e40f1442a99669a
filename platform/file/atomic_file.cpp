#include "platform/file/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "platform/file/cancellable_write.h"
#include "platform/file/temporary_names.h"
#include "platform/file/termination.h"

namespace vexlo::file {

namespace {

constexpr std::size_t kWriteSliceBytes = std::size_t{1} << 20;
// The kernel's own limit for following symbolic links.
constexpr int kMaximumLinkHops = 40;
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

// Records the failure and leaves errno as the cause; `aftermath` (may be
// empty) follows the cause in the message.
void RecordFailure(const std::string& what, int errorNumber, ErrorReason otherwise,
                   const std::string& aftermath = {}) {
    const ErrorReason reason = ReasonFor(errorNumber, otherwise);
    PlatformError error;
    error.category =
        reason == ErrorReason::Cancelled ? ErrorCategory::Cancelled : ErrorCategory::Io;
    error.message = reason == ErrorReason::Cancelled
                        ? what + ": cancelled"
                        : what + ": " + std::strerror(errorNumber) + aftermath;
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

// Gives back what a reservation took past the end of a file that keeps its
// old content (a truncation to its own size drops the blocks past it).
void ReleaseReservation(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_blocks > old.st_blocks) {
        [[maybe_unused]] const int released = ::ftruncate(fd, old.st_size);
    }
}

// Makes sure that the disk holds `bytes` for the file of `fd`, whose old
// content (`old`) is to go, before anything of it goes: reserved past its
// end (its size stays), or where the file system reserves nothing, compared
// with its free space and what the old content frees. 0, or the errno of the
// refusal (ENOSPC, EDQUOT, EFBIG), with the file as it was.
int ReserveSpace(int fd, std::uint64_t bytes, const struct stat& old) {
    if (bytes == 0) return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return 0;
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        ReleaseReservation(fd, old);
        return error;
    }
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) != 0) return 0;  // nothing tells: the writes will
    const std::uint64_t available =
        std::uint64_t{::geteuid() == 0 ? disk.f_bfree : disk.f_bavail} * disk.f_frsize;
    const std::uint64_t freed = std::uint64_t(old.st_blocks) * 512;  // st_blocks counts 512 bytes
    return bytes - std::min(bytes, freed) > available ? ENOSPC : 0;
}

}  // namespace

struct AtomicFile::State {
    // Declared first, so that it ends last: after the temporary is gone.
    CooperativeTermination scope;
    Sync sync = Sync::WhenReplacing;
    Method method = Method::UnnamedTemporary;
    std::string target;               // as given, for messages
    std::string resolved;             // the file that is written
    std::string resolvedName;         // its name in `directoryFd`
    int directoryFd = -1;             // the target's folder (O_PATH)
    int fd = -1;                      // what the bytes go to
    bool awaitingReader = false;      // a FIFO without a reader yet: `fd` comes with one
    std::uint64_t bytesWritten = 0;   // what reached `fd`
    std::uint64_t expectedBytes = 0;  // the whole file, as Create was told
    AtomicFile::CutShortAmendment amendCutShort;
    std::string temporaryName;    // NamedTemporary: the name in the folder
    int temporaryEntry = -1;      // its entry in the signal handler's list
    bool replacing = false;       // an existing file takes the new one's place
    bool regularInPlace = false;  // InPlace, and a regular file with old content
    bool emptied = false;         // InPlace: the old content is gone
    bool inPlaceCommitBegun = false;
    bool folderTidied = false;  // leftover temporaries removed from the folder
    bool failed = false;
    bool committed = false;
    WorkMonitor* monitor = nullptr;

    bool Fail(const std::string& what, int errorNumber, const std::string& aftermath = {}) {
        failed = true;
        RecordFailure(what, errorNumber, ErrorReason::OutputRefused, aftermath);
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
    // its commit begins: after it, the file can only be finished. The space
    // the new content needs is reserved first, and once more after the old
    // content has given its space back.
    bool EmptyInPlace() {
        struct stat old {};
        if (::fstat(fd, &old) != 0) return Fail("cannot write " + target, errno);
        const int refusal = ReserveSpace(fd, expectedBytes, old);
        if (refusal != 0) {
            return Fail("cannot write " + target, refusal, "; " + target + " was left as it was");
        }
        if (!BeginCommit()) {
            ReleaseReservation(fd, old);
            return false;
        }
        inPlaceCommitBegun = true;
        if (::ftruncate(fd, 0) != 0) return Fail("cannot empty " + target, errno);
        emptied = true;
        if (expectedBytes > 0) {
            static_cast<void>(
                ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expectedBytes)));
        }
        return true;
    }

    // A write that fails after a file written in place was emptied leaves it
    // cut short: it keeps what was written, as the amendment says.
    bool FailCutShort(const std::string& what, int errorNumber) {
        if (!emptied || !regularInPlace || errorNumber == ECANCELED) return Fail(what, errorNumber);
        const AtomicFile::Amendment amendment =
            amendCutShort ? amendCutShort(bytesWritten) : AtomicFile::Amendment{bytesWritten, {}};
        const std::uint64_t kept = std::min(amendment.keptBytes, bytesWritten);
        // The cut first: it gives back the space that the fields may need.
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(kept));
        for (const AtomicFile::FieldBytes& field : amendment.fields) {
            if (field.offset > kept || kept - field.offset < field.bytes.size()) continue;
            [[maybe_unused]] const ssize_t amended = ::pwrite(
                fd, field.bytes.data(), field.bytes.size(), static_cast<off_t>(field.offset));
        }
        const std::string ofWhole =
            expectedBytes > 0 ? " of " + std::to_string(expectedBytes) : std::string();
        return Fail(what, errorNumber,
                    "; " + target + " is now incomplete: " + std::to_string(kept) + ofWhole +
                        " bytes were written");
    }

    // A FIFO that had no reader at Create is opened when the first byte is
    // to go out, as a plain open would have waited for a reader.
    bool ReachReader() {
        if (!awaitingReader) return true;
        fd = OpenFifoUnlessCancelled(target.c_str(), O_NOCTTY | O_CLOEXEC, monitor);
        if (fd < 0) {
            if (errno == ECANCELED) return Fail("writing " + target, ECANCELED);
            return Fail("cannot open " + target, errno);
        }
        awaitingReader = false;
        return true;
    }

    void ForgetTemporaryName() {
        detail::UnregisterTemporary(std::exchange(temporaryEntry, -1));
        temporaryName.clear();
    }

    // The name goes first, while the file is still held locked.
    void Discard() {
        if (!temporaryName.empty()) {
            ::unlinkat(directoryFd, temporaryName.c_str(), 0);
            ForgetTemporaryName();
        }
        if (fd >= 0) ::close(std::exchange(fd, -1));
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

void AtomicFile::AmendWhenCutShort(CutShortAmendment amendment) {
    state_->amendCutShort = std::move(amendment);
}

void UseNamedTemporariesOnly(bool namedOnly) { namedTemporariesOnly.store(namedOnly); }

void RunBeforeCommit(void (*hook)()) { beforeCommitHook = hook; }

namespace {

using State = AtomicFile::State;

// What stands at the target, as the kernel follows it.
struct TargetStatus {
    bool exists = false;
    struct stat status {};
    bool descriptorLink = false;  // reached through a descriptor link of /proc
};

// The header's bullets: how a target is written.
enum class Placement {
    Refused,    // a plain open for writing would fail; the failure is recorded
    Device,     // not a regular file, or an open descriptor: in place, as given
    InPlace,    // an existing file that may be written but not replaced
    Temporary,  // a temporary file in the target's folder, named by Commit
};

bool Refuse(const std::string& what, int errorNumber) {
    RecordFailure(what, errorNumber, ErrorReason::OutputRefused);
    return false;
}

// Follows the target's links and looks at what they reach; refuses what no
// open could write (nothing named, a loop of links, a folder).
std::optional<TargetStatus> LookUpTarget(State& s) {
    TargetStatus found;
    if (s.target.empty()) {
        Refuse("no output file was named", ENOENT);
        return std::nullopt;
    }
    if (!FollowLinks(s.target, s.resolved, found.descriptorLink)) {
        Refuse("cannot open " + s.target, errno);
        return std::nullopt;
    }
    s.resolvedName = NameOf(s.resolved);
    found.exists = ::stat(s.target.c_str(), &found.status) == 0;
    if (!found.exists && errno != ENOENT) {
        Refuse("cannot open " + s.target, errno);
        return std::nullopt;
    }
    if (found.exists && S_ISDIR(found.status.st_mode)) {
        Refuse("cannot open " + s.target, EISDIR);
        return std::nullopt;
    }
    return found;
}

// Decides the placement. On the way it opens what the openers need for a
// regular file: the file itself for writing, which a plain open must allow
// (kept as `fd` until a temporary replaces it), and its folder.
Placement ChoosePlacement(State& s, const TargetStatus& found) {
    if (found.exists && (!S_ISREG(found.status.st_mode) || found.descriptorLink)) {
        return Placement::Device;
    }
    if (found.exists) {
        s.fd = ::open(s.resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (s.fd < 0) {
            Refuse("cannot open " + s.target, errno);
            return Placement::Refused;
        }
    }
    const std::string folder = ParentOf(s.resolved);
    s.directoryFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s.directoryFd < 0) {
        Refuse("cannot open the folder " + folder, errno);
        return Placement::Refused;
    }
    // A file of several names is one file: a replacement would leave the
    // other names with the old content.
    if (found.exists && found.status.st_nlink > 1) return Placement::InPlace;
    struct stat folderStatus {};
    if (found.exists && ::fstat(s.directoryFd, &folderStatus) == 0 &&
        StickyFolderForbidsReplacing(folderStatus, found.status)) {
        return Placement::InPlace;
    }
    return Placement::Temporary;
}

// A device, a pipe, or an open descriptor (/dev/stdout): opened as a plain
// open would.
bool OpenDevice(State& s, const struct stat& status) {
    s.fd = ::open(s.target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A FIFO that no reader has open yet: a plain open would wait for one
    // here. The first Write waits instead, where a cancel can end the wait.
    // (A socket or a device without its hardware refuses with ENXIO too.)
    s.awaitingReader = s.fd < 0 && errno == ENXIO && S_ISFIFO(status.st_mode);
    if (s.fd < 0 && !s.awaitingReader) return Refuse("cannot open " + s.target, errno);
    // Non-blocking on a descriptor of our own, so that a write nobody reads
    // waits where the cancel is looked at (cancellable_write.h). A regular
    // file reached through a descriptor link gets its plain blocking writes.
    struct stat opened {};
    if (s.fd >= 0 && ::fstat(s.fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
    }
    s.resolved = s.target;
    s.method = AtomicFile::Method::InPlace;
    s.emptied = true;
    return true;
}

// The file ChoosePlacement opened, now for blocking writes.
bool OpenInPlace(State& s) {
    const int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    s.method = AtomicFile::Method::InPlace;
    s.regularInPlace = true;
    return true;
}

// An unnamed temporary, or a named one where the file system refuses those.
// False, with `error` the cause and nothing recorded, when the folder takes
// no new file.
bool OpenTemporary(State& s, bool replacing, unsigned newFileMode, int& error) {
    int fd = -1;
    if (!namedTemporariesOnly.load()) {
        fd = ::openat(s.directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      static_cast<mode_t>(newFileMode & 07777));
        error = errno;
        // Locked like a named one, for the moment Commit gives it a name.
        if (fd >= 0) static_cast<void>(LockTemporary(fd));
    }
    std::string name;
    if (fd < 0 && (namedTemporariesOnly.load() || RefusesUnnamedFiles(error))) {
        name = MakeLockedTemporary(s.directoryFd, newFileMode, fd);
        error = errno;
    }
    if (fd < 0) return false;
    if (s.fd >= 0) ::close(s.fd);  // the probe of the existing file
    s.fd = fd;
    s.replacing = replacing;
    if (!name.empty()) {
        s.method = AtomicFile::Method::NamedTemporary;
        s.temporaryName = std::move(name);
        s.temporaryEntry = detail::RegisterTemporary(s.directoryFd, s.temporaryName.c_str());
    }
    return true;
}

// The new file takes the old one's place and keeps what it can of it.
bool TakeOverAttributes(State& s, const struct stat& old) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(s.fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int grouped = ::fchown(s.fd, static_cast<uid_t>(-1), old.st_gid);
    }
    if (::fchmod(s.fd, old.st_mode & 07777) != 0) {
        return Refuse("cannot set the permissions of the new " + s.target, errno);
    }
    CopyExtendedAttributes(s.resolved, s.fd);
    return true;
}

// One opener per placement. A folder the user may not write to allows
// nothing but writing an existing file itself.
bool OpenPlaced(State& s, Placement placement, const TargetStatus& found, unsigned newFileMode) {
    switch (placement) {
        case Placement::Refused:
            return false;
        case Placement::Device:
            return OpenDevice(s, found.status);
        case Placement::InPlace:
            return OpenInPlace(s);
        case Placement::Temporary: {
            int error = 0;
            if (OpenTemporary(s, found.exists, newFileMode, error)) return true;
            if (found.exists && IsPermissionError(error)) return OpenInPlace(s);
            return Refuse("cannot create a file in " + ParentOf(s.resolved), error);
        }
    }
    return false;
}

}  // namespace

std::optional<AtomicFile> AtomicFile::Create(const char* target, Sync sync,
                                             std::uint64_t expectedBytes, unsigned newFileMode) {
    auto state = std::make_unique<State>();
    State& s = *state;
    s.sync = sync;
    s.target = target != nullptr ? target : "";
    const std::optional<TargetStatus> found = LookUpTarget(s);
    if (!found || !OpenPlaced(s, ChoosePlacement(s, *found), *found, newFileMode)) {
        return std::nullopt;
    }
    if (s.replacing && !TakeOverAttributes(s, found->status)) return std::nullopt;
    s.expectedBytes = expectedBytes;
    s.monitor = CurrentWorkMonitor();
    if (s.monitor != nullptr) s.monitor->Begin(WorkPhase::Writing, expectedBytes);
    return AtomicFile(std::move(state));
}

bool AtomicFile::Write(std::span<const std::byte> bytes) {
    State& s = *state_;
    if (s.failed || s.committed) return s.Fail("cannot write " + s.target, EBADF);
    if (!s.ReachReader()) return false;
    if (s.method == Method::NamedTemporary && !s.folderTidied) {
        // The folder is being written into: what killed writers left there
        // goes. Only where temporaries have names for their whole life: a
        // folder that takes unnamed ones is not listed on every write.
        RemoveLeftoverTemporaries(s.directoryFd);
        s.folderTidied = true;
    }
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
        const WriteOutcome outcome = WriteUnlessCancelled(s.fd, {next, slice}, s.monitor);
        s.bytesWritten += outcome.bytesWritten;
        if (outcome.error == ECANCELED) return s.Fail("writing " + s.target, ECANCELED);
        if (outcome.error != 0) return s.FailCutShort("cannot write " + s.target, outcome.error);
        if (s.monitor != nullptr) s.monitor->Advance(slice);
        next += slice;
        left -= slice;
    } while (left > 0);
    return true;
}

bool AtomicFile::WriteAt(std::uint64_t byteOffset, std::span<const std::byte> bytes) {
    State& s = *state_;
    if (s.failed || s.committed) return s.Fail("cannot write " + s.target, EBADF);
    if (WorkCancelled(s.monitor)) return s.Fail("writing " + s.target, ECANCELED);
    if (s.method == Method::InPlace && !s.emptied && !s.EmptyInPlace()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(s.fd, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(byteOffset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return s.Fail("cannot write " + s.target, written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

bool SyncBeforeCommit(State& s) {
    const bool sync = s.sync == AtomicFile::Sync::Always || s.replacing;
    // A device or a pipe may have nothing to sync.
    if (sync && ::fsync(s.fd) != 0 &&
        !(s.method == AtomicFile::Method::InPlace && errno == EINVAL)) {
        return s.Fail("cannot write " + s.target, errno);
    }
    return true;
}

// A device or a pipe has had every byte; a file written in place began its
// commit when it was emptied.
bool FinishInPlace(State& s) {
    if (!s.inPlaceCommitBegun && !s.BeginCommit()) return false;
    // What was reserved beyond the bytes written is given back.
    if (s.regularInPlace && s.bytesWritten < s.expectedBytes &&
        ::ftruncate(s.fd, static_cast<off_t>(s.bytesWritten)) != 0) {
        return s.Fail("cannot write " + s.target, errno);
    }
    const int fd = std::exchange(s.fd, -1);
    if (::close(fd) != 0) return s.Fail("cannot write " + s.target, errno);
    s.committed = true;
    return true;
}

enum class LinkResult { Linked, Failed, TargetAppeared };

// A new file is linked straight into place.
LinkResult LinkNewFile(State& s) {
    const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
    int linked =
        ::linkat(AT_FDCWD, self.c_str(), s.directoryFd, s.resolvedName.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
        linked = ::linkat(s.fd, "", s.directoryFd, s.resolvedName.c_str(), AT_EMPTY_PATH);
    }
    if (linked != 0) {
        if (errno == EEXIST) return LinkResult::TargetAppeared;
        s.Fail("cannot create " + s.target, errno);
        return LinkResult::Failed;
    }
    const int fd = std::exchange(s.fd, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(s.directoryFd, s.resolvedName.c_str(), 0);
        s.Fail("cannot write " + s.target, error);
        return LinkResult::Failed;
    }
    s.committed = true;
    if (s.sync == AtomicFile::Sync::Always) SyncFolder(s.directoryFd);
    return LinkResult::Linked;
}

// rename() is the one call that replaces a file in a single step. The
// temporary keeps its lock until it has the target's name: a second
// descriptor holds it past the close, which is where some file systems
// report the write errors they kept.
bool RenameIntoPlace(State& s) {
    const int lockHolder = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    const int fd = std::exchange(s.fd, -1);
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    const bool renamed = closed && ::renameat(s.directoryFd, s.temporaryName.c_str(), s.directoryFd,
                                              s.resolvedName.c_str()) == 0;
    const int renameError = errno;
    if (renamed) s.ForgetTemporaryName();
    if (lockHolder >= 0) ::close(lockHolder);
    if (!closed) return s.Fail("cannot write " + s.target, closeError);
    if (!renamed) return s.Fail("cannot replace " + s.target, renameError);
    s.committed = true;
    if (s.sync == AtomicFile::Sync::Always) SyncFolder(s.directoryFd);
    return true;
}

}  // namespace

bool AtomicFile::Commit() {
    State& s = *state_;
    if (s.failed || s.committed) return s.Fail("cannot finish " + s.target, EBADF);
    if (!s.ReachReader()) return false;
    if (s.method == Method::InPlace && !s.emptied && !s.EmptyInPlace()) return false;
    if (!SyncBeforeCommit(s)) return false;
    if (beforeCommitHook != nullptr) beforeCommitHook();
    if (s.method == Method::InPlace) return FinishInPlace(s);

    // The last moment a cancel can keep the old file.
    if (!s.BeginCommit()) return false;
    if (s.method == Method::UnnamedTemporary) {
        if (!s.replacing) {
            // If a file appeared at the target meanwhile, it is replaced like any other.
            const LinkResult linked = LinkNewFile(s);
            if (linked != LinkResult::TargetAppeared) return linked == LinkResult::Linked;
        }
        // The unnamed file needs a name for the moment of the rename.
        s.temporaryName = NameUnnamedTemporary(s.directoryFd, s.fd);
        if (s.temporaryName.empty()) {
            return s.Fail("cannot create a file beside " + s.target, errno);
        }
        s.temporaryEntry = detail::RegisterTemporary(s.directoryFd, s.temporaryName.c_str());
    }
    return RenameIntoPlace(s);
}

}  // namespace vexlo::file
