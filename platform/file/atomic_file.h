// A file that appears at its target complete or not at all.
//
// Where it goes. A symbolic link at the target (or a chain of them) is
// written through: the file the last link names is the target, whether it
// exists yet or not, and the links stay as they are (target_path.h). Where
// the file is only written (in place, a device), it is opened through the
// links, so the kernel follows them and applies its own rules.
//
// How it is written, in the order the checks are made:
// - Nothing may be written where a plain open for writing would fail: an
//   empty path, a missing folder, a folder in the target's place, a file or
//   folder the user may not write to, a name longer than the file system
//   takes. Create fails then and nothing is created or changed.
// - A target that is not a regular file (a device, a pipe), and one reached
//   through a descriptor link of /proc (/dev/stdout), is written as it is
//   (Method::Device): there is nothing to replace, or the descriptor is what
//   was asked for. Nothing is emptied: one of this process's own descriptors
//   is written through a duplicate, where it points and in its own mode
//   (appending when it was opened so), as a write to it would; any other is
//   opened for writing without O_TRUNC. A FIFO that no reader has open yet is
//   opened by the first Write (or the Commit), which waits for the reader as
//   a plain open would, but where a cancel can end the wait.
// - An existing file that the user may write but not replace, and one with
//   other hard links, is written in place, as a plain fopen(path, "wb")
//   would: open for writing, emptied by the first Write, written, every call
//   checked. The first case is a folder the user may not write to, or another
//   user's file in a sticky folder such as /tmp (the kernel lets only the
//   file's or the folder's owner replace it there); in the second, every name
//   of the file shows the new content, as the other names would after a
//   plain write. Before the old content goes, the space the whole file needs
//   (the size Create was told) is reserved (fallocate; where the file system
//   cannot reserve, its free space is looked at): when the disk cannot hold
//   it, that Write fails and the old file stays as it was. A write that fails
//   after that leaves the file cut short: it keeps what was written, amended
//   as the caller's AmendWhenCutShort says, and the failure's message says
//   that the file is now incomplete.
// - Everywhere else the bytes go to a temporary file in the target's folder:
//   an unnamed one (O_TMPFILE), which a crash or SIGKILL simply drops and
//   which is given its name only when complete; or, where the file system
//   refuses O_TMPFILE, one named ".vexlo-XXXXXX" (13 bytes, whatever the
//   target's name), which Commit renames over the target and which
//   termination.h's handler removes on a second signal. A named temporary is
//   held under a lock while it is written, and Create removes from the
//   folder the ones a killed writer of this user left there, when every sign
//   says they are ours and dead (temporary_names.h). A
//   replaced file's owner and group (where the kernel lets the user give
//   them), its mode, its "user." extended attributes and its access ACL go to
//   the new file before any byte is written. A new file gets the mode asked
//   for (0666 unless told otherwise) less the umask, and whatever the
//   folder's default ACL gives.
//
// What is replaced. The target is held to what stood there at Create (or,
// with a ScopedExpectedTarget, to what the caller saw before its work): when
// nothing stood there, the new file takes the name only where it is still
// free (linkat, renameat2 RENAME_NOREPLACE), so a file that appeared
// meanwhile is kept; when a file stood there, it is replaced only while the
// name still holds that same file (device and inode, compared just before
// the rename). Otherwise the commit fails with reason OutputChanged, and the
// new file is dropped.
//
// Progress and cancel. Create reads the work monitor installed on the calling
// thread (work_monitor.h) and begins the Writing phase on it with the size
// the caller announces; Write reports every slice it has written and checks
// for cancellation before each one. A write that nobody reads (a pipe, a
// FIFO, a terminal) waits where the cancel is looked at
// (cancellable_write.h), so a cancel ends it within a tenth of a second. A
// cancelled Write fails (errno ECANCELED, ErrorCategory::Cancelled, reason
// Cancelled), and the target is left as it was. Commit asks the monitor
// (WorkMonitor::BeginCommit) after the sync and before the new file takes the
// target's name: a cancel that came first discards the new file and fails as
// a cancelled Write does; after it, the commit is not cancelled any more. A
// file written in place begins its commit when it is emptied, since from then
// on it can only be finished. While an AtomicFile is alive the process is in
// a CooperativeTermination scope (termination.h).
//
// Failures. Every failing call returns false (Create: nothing), sets errno to
// the cause and records the detail with SetLastPlatformError: category Io (or
// Cancelled), reason OutputRefused for Create, OutputChanged (above),
// DiskFull for a full disk or quota, OutOfMemory, Cancelled. After a failed Write or Commit every
// further call fails; destroying an AtomicFile that was not committed removes its temporary file
// and reports nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexlo::file {

// What a caller saw at a target before it began its work: no file, or one
// file (by device and inode; see ClassifyExistingOutput).
struct ExpectedTarget {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// While alive, every AtomicFile::Create on this thread holds its target to
// `expected` instead of to what it finds itself: a target that is no longer
// what was seen is refused there (reason OutputChanged), and Commit holds it
// to `expected` as described below. Scopes nest; the innermost counts.
class ScopedExpectedTarget {
public:
    explicit ScopedExpectedTarget(std::optional<ExpectedTarget> expected);
    ~ScopedExpectedTarget();
    ScopedExpectedTarget(const ScopedExpectedTarget&) = delete;
    ScopedExpectedTarget& operator=(const ScopedExpectedTarget&) = delete;

private:
    std::optional<ExpectedTarget> previous_;
    bool hadPrevious_;
};

class AtomicFile {
public:
    // When the complete file is flushed to the disk before it takes the
    // target's place: always (the settings, whose loss would be noticed), or
    // only when it replaces a file (a crash must leave the old file or the new
    // one; a new file has nothing to lose). A file written in place is synced
    // only with Always.
    enum class Sync { Always, WhenReplacing };

    // How Create decided to write (for tests and messages).
    enum class Method {
        UnnamedTemporary,  // O_TMPFILE, linked into place by Commit
        NamedTemporary,    // ".vexlo-XXXXXX", renamed into place by Commit
        InPlace,           // the existing regular file itself, emptied by the first Write
        Device,            // a device, a pipe, an open descriptor: written as it is
    };

    // Where a file is in its life. Open: being written, nothing at the target
    // changed yet (a device has had what was written). Emptied: a file written
    // in place has lost its old content, so its commit has begun and it can
    // only be finished. Committed: complete at the target. Failed: every
    // further call fails.
    enum class Stage { Open, Emptied, Committed, Failed };

    // Opens `target` for writing as described above. `expectedBytes` is the
    // size of the whole file, for the progress of the Writing phase and the
    // space a file written in place reserves (0 when not known: nothing is
    // reserved); `newFileMode` is the mode a new file is created with, less
    // the umask. Failure: nothing, errno set, reason OutputRefused (or
    // OutputChanged, see ScopedExpectedTarget).
    [[nodiscard]] static std::optional<AtomicFile> Create(const char* target, Sync sync,
                                                          std::uint64_t expectedBytes = 0,
                                                          unsigned newFileMode = 0666);

    // Appends `bytes`. They go to the kernel in slices of 1 MiB: one write of
    // hundreds of megabytes stalls on the kernel's dirty-page throttling far
    // longer than the same bytes in slices.
    [[nodiscard]] bool Write(std::span<const std::byte> bytes);

    // Writes `bytes` again at `byteOffset`, over bytes already written (a
    // header whose sizes are known only at the end), leaving the end where it
    // is. Fails like Write, and with errno ESPIPE for a Device, whose bytes
    // once written are another's.
    [[nodiscard]] bool WriteAt(std::uint64_t byteOffset, std::span<const std::byte> bytes);

    // Makes the file complete at the target: syncs it (see Sync), closes it
    // and gives it the target's name. Failure: the target is as it was (for a
    // file written in place: as far as it was written).
    [[nodiscard]] bool Commit();

    // How a file written in place is left when a write fails after its old
    // content is gone: of the `bytesWritten` bytes that reached it, the first
    // `keptBytes` stay, with `fields` written over them (the sizes a header
    // declares, so that it says what is really there). Fields beyond the
    // kept bytes are left out.
    struct FieldBytes {
        std::uint64_t offset = 0;
        std::vector<std::byte> bytes;
    };
    struct Amendment {
        std::uint64_t keptBytes = 0;
        std::vector<FieldBytes> fields;
    };
    using CutShortAmendment = std::function<Amendment(std::uint64_t bytesWritten)>;
    // Without one, a file cut short keeps every byte that reached it.
    void AmendWhenCutShort(CutShortAmendment amendment);

    [[nodiscard]] Method method() const;
    [[nodiscard]] Stage stage() const;
    // The file that is written: the target with its symbolic links followed.
    [[nodiscard]] const std::string& resolvedTarget() const;

    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    struct State;

private:
    explicit AtomicFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vexlo::file
