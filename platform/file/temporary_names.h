// The names an AtomicFile's temporary files take in the target's folder, and
// the clean-up of those that a killed writer left there.
//
// A temporary is named ".vexlo-" and six letters or digits: 13 bytes,
// whatever the target's name. While its writer has it open, the file is held
// under an open-file-description lock (fcntl F_OFD_SETLK), which the kernel
// lets go when the last descriptor closes, also when the process is killed.
// Such locks belong to the open file, not to the process, so two writers in
// one process (the tool's jobs) keep each other's files as two processes do.
// A temporary also carries a mark of ours, the extended attribute
// kTemporaryMarkAttribute, from its creation until it takes the target's
// name.
//
// The folders are shared (a /tmp, a USB stick, a network share), and a name
// proves nothing: it may be another user's file, one a user named so, or one
// another program holds open. A file is a leftover, and is removed, only
// when every sign says that it is ours and dead: it has the pattern's name,
// it is a regular file with one link (never a symbolic link), it belongs to
// the user who runs us (root included: root removes no other user's file),
// it carries the mark, nobody holds it locked, and it has not been written
// for kLeftoverAgeSeconds. Where any sign is missing (a file system without
// extended attributes or locks), it stays.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::file {

constexpr std::size_t kTemporaryNameBytes = 13;
constexpr char kTemporaryMarkAttribute[] = "user.vexlo.temporary";
// Longer than a writer can go without writing a slice (a paused writer still
// holds its lock: this only guards file systems that keep no locks across
// machines).
constexpr long kLeftoverAgeSeconds = 10 * 60;

// Whether `name` has the pattern of our temporaries.
[[nodiscard]] bool IsTemporaryName(std::string_view name);

// Makes a new empty file of a free temporary name in `directoryFd`, with the
// mode `mode` less the umask, open for writing, locked and marked (where the
// file system keeps extended attributes). Returns the name and sets `fd`; ""
// with errno set when no file could be made.
[[nodiscard]] std::string MakeLockedTemporary(int directoryFd, unsigned mode, int& fd);

// Gives the unnamed file `unnamedFd` (an O_TMPFILE) a free temporary name in
// `directoryFd`. Returns the name, or "" with errno set.
[[nodiscard]] std::string NameUnnamedTemporary(int directoryFd, int unnamedFd);

// Locks the file of `fd` (open for writing) as a temporary that is being
// written. True when it is locked or the file system keeps no locks; false
// when another open file holds a lock on it.
[[nodiscard]] bool LockTemporary(int fd);

// Takes the mark off the temporary of `fd`, just before it takes the
// target's name. Nothing happens where it had none.
void UnmarkTemporary(int fd);

// Removes from `directoryFd` the leftovers (above); leaves everything else,
// and every file it cannot open, look at or lock. Reports nothing.
void RemoveLeftoverTemporaries(int directoryFd);

}  // namespace vexlo::file
