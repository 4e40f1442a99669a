#include "platform/file/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/file/atomic_file_testing.h"
#include "platform/file/cancellable_write.h"
#include "platform/file/target_path.h"
#include "platform/file/temporary_names.h"
#include "platform/file/termination.h"

namespace vexlo::file {

namespace {

constexpr std::size_t kWriteSliceBytes = std::size_t{1} << 20;
constexpr std::string_view kAccessAclAttribute = "system.posix_acl_access";
constexpr std::string_view kUserAttributePrefix = "user.";

std::atomic<bool> namedTemporariesOnly{false};
std::atomic<void (*)()> beforeCommitHook{nullptr};

// The innermost ScopedExpectedTarget of this thread.
thread_local std::optional<ExpectedTarget> expectedOnThread;
thread_local bool expectationInstalled = false;

ErrorReason ReasonFor(int errorNumber, ErrorReason otherwise) {
    if (otherwise == ErrorReason::OutputChanged) return otherwise;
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
    error.message = reason == ErrorReason::Cancelled ? what + ": cancelled"
                    : reason == ErrorReason::OutputChanged
                        ? what + aftermath
                        : what + ": " + std::strerror(errorNumber) + aftermath;
    error.reason = reason;
    SetLastPlatformError(std::move(error));
    errno = errorNumber;
}

ExpectedTarget IdentityOf(const struct stat& status) {
    return ExpectedTarget{true, status.st_dev, status.st_ino};
}

bool Same(const ExpectedTarget& a, const ExpectedTarget& b) {
    if (a.exists != b.exists) return false;
    return !a.exists || (a.device == b.device && a.inode == b.inode);
}

// What the name `name` of `directoryFd` holds now (nothing, or a file);
// nothing when it cannot be looked at either.
std::optional<ExpectedTarget> WhatStandsAt(int directoryFd, const std::string& name) {
    struct stat status {};
    if (::fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return IdentityOf(status);
    }
    if (errno == ENOENT) return ExpectedTarget{};
    return std::nullopt;
}

// Gives `from` the name `to` in `directoryFd` only where no file has it:
// renameat2's RENAME_NOREPLACE, or where a file system lacks it, a hard link
// (which never replaces) and the removal of the old name. 0, EEXIST when the
// name is taken, or the errno of the failure.
int RenameWithoutReplacing(int directoryFd, const std::string& from, const std::string& to) {
    if (::renameat2(directoryFd, from.c_str(), directoryFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return errno;
    }
    if (::linkat(directoryFd, from.c_str(), directoryFd, to.c_str(), 0) == 0) {
        if (::unlinkat(directoryFd, from.c_str(), 0) != 0) {
            // The file has both names; the temporary one goes with the next clean-up.
        }
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // A file system without hard links (FAT): the name is looked at just
    // before the rename, which is as close as it lets us come.
    const std::optional<ExpectedTarget> now = WhatStandsAt(directoryFd, to);
    if (!now) return errno;
    if (now->exists) return EEXIST;
    return ::renameat(directoryFd, from.c_str(), directoryFd, to.c_str()) == 0 ? 0 : errno;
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
        if (name == kTemporaryMarkAttribute) continue;
        const std::string key(name);
        const ssize_t valueBytes = ::lgetxattr(from.c_str(), key.c_str(), nullptr, 0);
        if (valueBytes < 0) continue;
        value.resize(static_cast<std::size_t>(valueBytes));
        const ssize_t read = ::lgetxattr(from.c_str(), key.c_str(), value.data(), value.size());
        if (read < 0) continue;
        if (::fsetxattr(toFd, key.c_str(), value.data(), static_cast<std::size_t>(read), 0) != 0) {
            continue;  // refused here: the new file goes without it
        }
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
    if (::fsync(folder) != 0) {
        // The entries reach the disk with the file system's next commit.
    }
    ::close(folder);
}

bool IsPermissionError(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

// Gives back what a reservation took past the end of a file that keeps its
// old content (a truncation to its own size drops the blocks past it). False
// when the blocks stay reserved: the file's content is the same either way.
bool ReleaseReservation(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_blocks <= old.st_blocks) return true;
    return ::ftruncate(fd, old.st_size) == 0;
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
        if (!ReleaseReservation(fd, old)) {
            // What fallocate took before it gave up stays past the end.
        }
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
    Stage stage = Stage::Open;
    std::string target;               // as given, for messages
    std::string resolved;             // the file that is written
    std::string resolvedName;         // its name in `directoryFd`
    int directoryFd = -1;             // the target's folder (O_PATH)
    int fd = -1;                      // what the bytes go to; -1 for a FIFO without a reader yet
    ExpectedTarget replaced;          // what the target must still hold at the commit
    std::uint64_t bytesWritten = 0;   // what reached `fd`
    std::uint64_t expectedBytes = 0;  // the whole file, as Create was told
    AtomicFile::CutShortAmendment amendCutShort;
    std::string temporaryName;  // the temporary's name in the folder, while it has one
    int temporaryEntry = -1;    // its entry in the signal handler's list
    WorkMonitor* monitor = nullptr;

    // Every change of stage goes through here. Open -> Emptied (a file
    // written in place); Open or Emptied -> Committed; any but Committed ->
    // Failed.
    void Enter(Stage next) {
        switch (next) {
            case Stage::Open:
                assert(false && "a file never opens again");
                break;
            case Stage::Emptied:
                assert(stage == Stage::Open && method == Method::InPlace);
                break;
            case Stage::Committed:
                assert(stage == Stage::Open || stage == Stage::Emptied);
                break;
            case Stage::Failed:
                if (stage == Stage::Committed) return;  // what took its place stays
                break;
        }
        stage = next;
    }

    [[nodiscard]] bool Writable() const { return stage == Stage::Open || stage == Stage::Emptied; }

    bool Fail(const std::string& what, int errorNumber, const std::string& aftermath = {}) {
        Enter(Stage::Failed);
        RecordFailure(what, errorNumber, ErrorReason::OutputRefused, aftermath);
        return false;
    }

    // Someone else's file took the target's name, or the file that stood
    // there went, while the work ran: it is left as it is.
    bool FailChanged() {
        Discard();
        Enter(Stage::Failed);
        RecordFailure(target, EEXIST, ErrorReason::OutputChanged,
                      replaced.exists ? " was replaced or removed by another program while the "
                                        "work ran; it was left as it is"
                                      : " was created by another program while the work ran; it "
                                        "was left as it is");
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
    // its commit begins: after it, the file can only be finished. The name
    // must still hold the file that is written; the space the new content
    // needs is reserved first, and once more after the old content has given
    // its space back.
    bool EmptyInPlace() {
        struct stat old {};
        if (::fstat(fd, &old) != 0) return Fail("cannot write " + target, errno);
        const std::optional<ExpectedTarget> named = WhatStandsAt(directoryFd, resolvedName);
        if (named && !Same(*named, IdentityOf(old))) return FailChanged();
        const int refusal = ReserveSpace(fd, expectedBytes, old);
        if (refusal != 0) {
            return Fail("cannot write " + target, refusal, "; " + target + " was left as it was");
        }
        if (!BeginCommit()) {
            if (!ReleaseReservation(fd, old)) {
                // The reserved blocks stay past the end; the content is as it was.
            }
            return false;
        }
        Enter(Stage::Emptied);
        if (::ftruncate(fd, 0) != 0) return Fail("cannot empty " + target, errno);
        if (expectedBytes > 0 &&
            ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(expectedBytes)) != 0) {
            // Reserved once already; the writes tell if the space went meanwhile.
        }
        return true;
    }

    // A write that fails after a file written in place was emptied leaves it
    // cut short: it keeps what was written, as the amendment says.
    bool FailCutShort(const std::string& what, int errorNumber) {
        if (method != Method::InPlace || stage != Stage::Emptied || errorNumber == ECANCELED) {
            return Fail(what, errorNumber);
        }
        const AtomicFile::Amendment amendment =
            amendCutShort ? amendCutShort(bytesWritten) : AtomicFile::Amendment{bytesWritten, {}};
        const std::uint64_t kept = std::min(amendment.keptBytes, bytesWritten);
        // The cut first: it gives back the space that the fields may need.
        const bool cut = ::ftruncate(fd, static_cast<off_t>(kept)) == 0;
        bool amended = true;
        for (const AtomicFile::FieldBytes& field : amendment.fields) {
            if (field.offset > kept || kept - field.offset < field.bytes.size()) continue;
            amended = ::pwrite(fd, field.bytes.data(), field.bytes.size(),
                               static_cast<off_t>(field.offset)) ==
                          static_cast<ssize_t>(field.bytes.size()) &&
                      amended;
        }
        const std::uint64_t left = cut ? kept : bytesWritten;
        const std::string ofWhole =
            expectedBytes > 0 ? " of " + std::to_string(expectedBytes) : std::string();
        return Fail(what, errorNumber,
                    "; " + target + " is now incomplete: " + std::to_string(left) + ofWhole +
                        " bytes were written" +
                        (amended ? "" : ", and its header could not be amended"));
    }

    // A FIFO that had no reader at Create is opened when the first byte is
    // to go out, as a plain open would have waited for a reader.
    bool ReachReader() {
        if (method != Method::Device || fd >= 0) return true;
        fd = OpenFifoUnlessCancelled(target.c_str(), O_NOCTTY | O_CLOEXEC, monitor);
        if (fd < 0) {
            if (errno == ECANCELED) return Fail("writing " + target, ECANCELED);
            return Fail("cannot open " + target, errno);
        }
        return true;
    }

    void NameTemporary(std::string name) {
        temporaryName = std::move(name);
        temporaryEntry = detail::RegisterTemporary(directoryFd, temporaryName.c_str());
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
        if (stage != Stage::Committed) Discard();
        if (fd >= 0) ::close(fd);
        if (directoryFd >= 0) ::close(directoryFd);
    }
};

ScopedExpectedTarget::ScopedExpectedTarget(std::optional<ExpectedTarget> expected)
    : previous_(expectedOnThread), hadPrevious_(expectationInstalled) {
    expectedOnThread = expected;
    expectationInstalled = expected.has_value();
}

ScopedExpectedTarget::~ScopedExpectedTarget() {
    expectedOnThread = previous_;
    expectationInstalled = hadPrevious_;
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

AtomicFile::Method AtomicFile::method() const { return state_->method; }
AtomicFile::Stage AtomicFile::stage() const { return state_->stage; }
const std::string& AtomicFile::resolvedTarget() const { return state_->resolved; }

void AtomicFile::AmendWhenCutShort(CutShortAmendment amendment) {
    state_->amendCutShort = std::move(amendment);
}

void UseNamedTemporariesOnly(bool namedOnly) { namedTemporariesOnly.store(namedOnly); }

void RunBeforeCommit(void (*hook)()) { beforeCommitHook.store(hook); }

namespace {

using State = AtomicFile::State;

bool Refuse(const std::string& what, int errorNumber) {
    RecordFailure(what, errorNumber, ErrorReason::OutputRefused);
    return false;
}

// A device, a pipe, or an open descriptor (/dev/stdout). One of our own
// descriptors is written through a duplicate: same place, same offset, same
// mode (appending when it was opened so); the shell's flags stay as they are.
// Anything else is opened as a plain open would, but never emptied.
bool OpenDevice(State& s, const TargetPath& path, const struct stat& status) {
    s.method = AtomicFile::Method::Device;
    s.resolved = s.target;
    if (path.ownDescriptor) {
        const int flags = ::fcntl(*path.ownDescriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            return Refuse("cannot write " + s.target + " (the descriptor is not open for writing)",
                          EBADF);
        }
        s.fd = ::fcntl(*path.ownDescriptor, F_DUPFD_CLOEXEC, 0);
        if (s.fd < 0) return Refuse("cannot open " + s.target, errno);
        return true;
    }
    s.fd = ::open(s.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A FIFO that no reader has open yet: a plain open would wait for one
    // here. The first Write waits instead, where a cancel can end the wait.
    // (A socket or a device without its hardware refuses with ENXIO too.)
    const bool awaitingReader = s.fd < 0 && errno == ENXIO && S_ISFIFO(status.st_mode);
    if (s.fd < 0 && !awaitingReader) return Refuse("cannot open " + s.target, errno);
    // Non-blocking on a descriptor of our own, so that a write nobody reads
    // waits where the cancel is looked at (cancellable_write.h). A regular
    // file reached through a descriptor link gets its plain blocking writes.
    struct stat opened {};
    if (s.fd >= 0 && ::fstat(s.fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
    }
    return true;
}

// The existing file itself, opened by Create, now for blocking writes.
bool OpenInPlace(State& s) {
    const int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    s.method = AtomicFile::Method::InPlace;
    return true;
}

// An unnamed temporary, or a named one where the file system refuses those.
// False, with `error` the cause and nothing recorded, when the folder takes
// no new file.
bool OpenTemporary(State& s, unsigned newFileMode, int& error) {
    int fd = -1;
    if (!namedTemporariesOnly.load()) {
        fd = ::openat(s.directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      static_cast<mode_t>(newFileMode & 07777));
        error = errno;
        // Locked like a named one, for the moment Commit gives it a name.
        if (fd >= 0 && !LockTemporary(fd)) {
            // Nobody else can hold a lock on a file nobody else can name.
        }
    }
    std::string name;
    if (fd < 0 && (namedTemporariesOnly.load() || RefusesUnnamedFiles(error))) {
        name = MakeLockedTemporary(s.directoryFd, newFileMode, fd);
        error = errno;
    }
    if (fd < 0) return false;
    if (s.fd >= 0) ::close(s.fd);  // the existing file, opened to see that it may be written
    s.fd = fd;
    s.method = AtomicFile::Method::UnnamedTemporary;
    if (!name.empty()) {
        s.method = AtomicFile::Method::NamedTemporary;
        s.NameTemporary(std::move(name));
    }
    return true;
}

// The new file takes the old one's place and keeps what it can of it.
bool TakeOverAttributes(State& s, const struct stat& old) {
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(s.fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(s.fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not the owner's to give: the new file is the user's, in the user's group.
    }
    if (::fchmod(s.fd, old.st_mode & 07777) != 0) {
        return Refuse("cannot set the permissions of the new " + s.target, errno);
    }
    CopyExtendedAttributes(s.resolved, s.fd);
    return true;
}

// A regular file, or a new one: written in place where it may be written
// but not replaced, or as a temporary file in its folder. `fd` is the
// existing file, opened for writing as a plain open would (-1 for a new one).
bool OpenRegular(State& s, bool exists, const struct stat& old, unsigned newFileMode) {
    const std::string folder = ParentOf(s.resolved);
    s.directoryFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (s.directoryFd < 0) return Refuse("cannot open the folder " + folder, errno);
    // A file of several names is one file: a replacement would leave the
    // other names with the old content.
    if (exists && old.st_nlink > 1) return OpenInPlace(s);
    struct stat folderStatus {};
    if (exists && ::fstat(s.directoryFd, &folderStatus) == 0 &&
        StickyFolderForbidsReplacing(folderStatus, old)) {
        return OpenInPlace(s);
    }
    int error = 0;
    if (!OpenTemporary(s, newFileMode, error)) {
        // A folder the user may not write to allows nothing but writing an
        // existing file itself.
        if (exists && IsPermissionError(error)) return OpenInPlace(s);
        return Refuse("cannot create a file in " + folder, error);
    }
    if (exists && !TakeOverAttributes(s, old)) return false;
    // The folder is being written into with names: what killed writers of
    // this user left there goes. A folder that takes unnamed temporaries is
    // not listed for every file.
    if (s.method == AtomicFile::Method::NamedTemporary) RemoveLeftoverTemporaries(s.directoryFd);
    return true;
}

}  // namespace

std::optional<AtomicFile> AtomicFile::Create(const char* target, Sync sync,
                                             std::uint64_t expectedBytes, unsigned newFileMode) {
    auto state = std::make_unique<State>();
    State& s = *state;
    s.sync = sync;
    s.target = target != nullptr ? target : "";
    if (s.target.empty()) {
        Refuse("no output file was named", ENOENT);
        return std::nullopt;
    }
    const std::optional<TargetPath> path = FollowTarget(s.target);
    if (!path) {
        Refuse("cannot open " + s.target, errno);
        return std::nullopt;
    }
    s.resolved = path->resolved;
    s.resolvedName = NameOf(s.resolved);
    // The kernel follows the links here, with its own rules for them.
    struct stat status {};
    const bool exists = ::stat(s.target.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        Refuse("cannot open " + s.target, errno);
        return std::nullopt;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        Refuse("cannot open " + s.target, EISDIR);
        return std::nullopt;
    }
    const bool device = exists && (!S_ISREG(status.st_mode) || path->descriptorLink);
    if (exists && !device) {
        // Through the links, as a plain open for writing would go; what it
        // reaches is the file that is held to at the commit.
        s.fd = ::open(s.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (s.fd < 0 || ::fstat(s.fd, &status) != 0) {
            Refuse("cannot open " + s.target, errno);
            return std::nullopt;
        }
    }
    s.replaced = exists ? IdentityOf(status) : ExpectedTarget{};
    if (expectationInstalled && !Same(*expectedOnThread, s.replaced)) {
        s.replaced = *expectedOnThread;
        s.FailChanged();
        return std::nullopt;
    }
    if (device ? !OpenDevice(s, *path, status) : !OpenRegular(s, exists, status, newFileMode)) {
        return std::nullopt;
    }
    s.expectedBytes = expectedBytes;
    s.monitor = CurrentWorkMonitor();
    if (s.monitor != nullptr) s.monitor->Begin(WorkPhase::Writing, expectedBytes);
    return AtomicFile(std::move(state));
}

bool AtomicFile::Write(std::span<const std::byte> bytes) {
    State& s = *state_;
    if (!s.Writable()) return s.Fail("cannot write " + s.target, EBADF);
    if (!s.ReachReader()) return false;
    const std::byte* next = bytes.data();
    std::size_t left = bytes.size();
    do {
        if (WorkCancelled(s.monitor)) return s.Fail("writing " + s.target, ECANCELED);
        // Only a file written in place has old content to drop. A temporary
        // starts empty, and truncating it would make ext4 flush the whole file
        // when it is closed (its guard for files rewritten after truncation).
        if (s.method == Method::InPlace && s.stage == Stage::Open && !s.EmptyInPlace()) {
            return false;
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
    if (!s.Writable()) return s.Fail("cannot write " + s.target, EBADF);
    if (s.method == Method::Device) return s.Fail("cannot write " + s.target + " again", ESPIPE);
    if (WorkCancelled(s.monitor)) return s.Fail("writing " + s.target, ECANCELED);
    if (s.method == Method::InPlace && s.stage == Stage::Open && !s.EmptyInPlace()) return false;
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
    using Method = AtomicFile::Method;
    const bool inPlace = s.method == Method::InPlace || s.method == Method::Device;
    const bool sync = s.sync == AtomicFile::Sync::Always || (!inPlace && s.replaced.exists);
    // A device or a pipe may have nothing to sync.
    if (sync && ::fsync(s.fd) != 0 && !(inPlace && errno == EINVAL)) {
        return s.Fail("cannot write " + s.target, errno);
    }
    return true;
}

// A device or a pipe has had every byte; a file written in place began its
// commit when it was emptied.
bool FinishInPlace(State& s) {
    if (s.stage == AtomicFile::Stage::Open && !s.BeginCommit()) return false;
    // What was reserved beyond the bytes written is given back.
    if (s.method == AtomicFile::Method::InPlace && s.bytesWritten < s.expectedBytes &&
        ::ftruncate(s.fd, static_cast<off_t>(s.bytesWritten)) != 0) {
        return s.Fail("cannot write " + s.target, errno);
    }
    const int fd = std::exchange(s.fd, -1);
    if (::close(fd) != 0) return s.Fail("cannot write " + s.target, errno);
    s.Enter(AtomicFile::Stage::Committed);
    return true;
}

// A new unnamed file is linked straight into place, which never replaces.
bool LinkNewFile(State& s) {
    const std::string self = "/proc/self/fd/" + std::to_string(s.fd);
    int linked =
        ::linkat(AT_FDCWD, self.c_str(), s.directoryFd, s.resolvedName.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT) {
        linked = ::linkat(s.fd, "", s.directoryFd, s.resolvedName.c_str(), AT_EMPTY_PATH);
    }
    if (linked != 0) {
        if (errno == EEXIST) return s.FailChanged();
        return s.Fail("cannot create " + s.target, errno);
    }
    const int fd = std::exchange(s.fd, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(s.directoryFd, s.resolvedName.c_str(), 0);
        return s.Fail("cannot write " + s.target, error);
    }
    s.Enter(AtomicFile::Stage::Committed);
    if (s.sync == AtomicFile::Sync::Always) SyncFolder(s.directoryFd);
    return true;
}

// The named temporary takes the target's name: in place of the file that
// stood there, while the name still holds it (renameat replaces in a single
// step), or where the name is still free. The temporary keeps its lock
// until it has the target's name: a second descriptor holds it past the
// close, which is where some file systems report the write errors they kept.
bool RenameIntoPlace(State& s) {
    UnmarkTemporary(s.fd);  // the mark is for leftovers, not for the file at the target
    const int lockHolder = ::fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    const int fd = std::exchange(s.fd, -1);
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    int renameError = 0;
    bool changed = false;
    if (closed && s.replaced.exists) {
        const std::optional<ExpectedTarget> now = WhatStandsAt(s.directoryFd, s.resolvedName);
        changed = !now || !Same(*now, s.replaced);
        if (!changed && ::renameat(s.directoryFd, s.temporaryName.c_str(), s.directoryFd,
                                   s.resolvedName.c_str()) != 0) {
            renameError = errno;
        }
    } else if (closed) {
        renameError = RenameWithoutReplacing(s.directoryFd, s.temporaryName, s.resolvedName);
        changed = renameError == EEXIST;
    }
    const bool renamed = closed && !changed && renameError == 0;
    if (renamed) s.ForgetTemporaryName();
    if (!renamed) s.Discard();  // the name goes while the lock still holds it
    if (lockHolder >= 0) ::close(lockHolder);
    if (!closed) return s.Fail("cannot write " + s.target, closeError);
    if (changed) return s.FailChanged();
    if (!renamed) return s.Fail("cannot replace " + s.target, renameError);
    s.Enter(AtomicFile::Stage::Committed);
    if (s.sync == AtomicFile::Sync::Always) SyncFolder(s.directoryFd);
    return true;
}

}  // namespace

bool AtomicFile::Commit() {
    State& s = *state_;
    if (!s.Writable()) return s.Fail("cannot finish " + s.target, EBADF);
    if (!s.ReachReader()) return false;
    if (s.method == Method::InPlace && s.stage == Stage::Open && !s.EmptyInPlace()) return false;
    if (!SyncBeforeCommit(s)) return false;
    if (void (*hook)() = beforeCommitHook.load()) hook();
    if (s.method == Method::InPlace || s.method == Method::Device) return FinishInPlace(s);

    // The last moment a cancel can keep the old file.
    if (!s.BeginCommit()) return false;
    if (s.method == Method::UnnamedTemporary) {
        if (!s.replaced.exists) return LinkNewFile(s);
        // The unnamed file needs a name for the moment of the rename.
        std::string name = NameUnnamedTemporary(s.directoryFd, s.fd);
        if (name.empty()) return s.Fail("cannot create a file beside " + s.target, errno);
        s.NameTemporary(std::move(name));
    }
    return RenameIntoPlace(s);
}

}  // namespace vexlo::file
