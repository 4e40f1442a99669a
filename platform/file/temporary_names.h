// The names an AtomicFile's temporary files take in the target's folder, and
// the clean-up of those that a killed writer left there.
//
// A temporary is named ".vexlo-" and six letters or digits: 13 bytes,
// whatever the target's name. While its writer has it open, the file is held
// under an open-file-description lock (fcntl F_OFD_SETLK), which the kernel
// lets go when the last descriptor closes, also when the process is killed.
// Such locks belong to the open file, not to the process, so two writers in
// one process (the tool's jobs) keep each other's files as two processes do.
// A name of that pattern whose file nobody holds locked is a leftover and may
// be removed. On a file system that keeps no locks the files are written
// unlocked and never taken for leftovers.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::file {

constexpr std::size_t kTemporaryNameBytes = 13;

// Whether `name` has the pattern of our temporaries.
[[nodiscard]] bool IsTemporaryName(std::string_view name);

// Makes a new empty file of a free temporary name in `directoryFd`, with the
// mode `mode` less the umask, open for writing and locked. Returns the name
// and sets `fd`; "" with errno set when no file could be made.
[[nodiscard]] std::string MakeLockedTemporary(int directoryFd, unsigned mode, int& fd);

// Gives the unnamed file `unnamedFd` (an O_TMPFILE) a free temporary name in
// `directoryFd`. Returns the name, or "" with errno set.
[[nodiscard]] std::string NameUnnamedTemporary(int directoryFd, int unnamedFd);

// Locks the file of `fd` (open for writing) as a temporary that is being
// written. True when it is locked or the file system keeps no locks; false
// when another open file holds a lock on it.
[[nodiscard]] bool LockTemporary(int fd);

// Removes from `directoryFd` the regular files of the temporary pattern that
// nobody holds locked; leaves everything else, and every file it cannot open
// or lock. Reports nothing.
void RemoveLeftoverTemporaries(int directoryFd);

}  // namespace vexlo::file
