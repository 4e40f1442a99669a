// What a front end looks at before it starts an extraction: what stands at
// the output path now, and whether the output can be written there at all.
// Both answer from the file system as it is at the moment of the call and
// change nothing on it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/platform_error.h"
#include "platform/file/atomic_file.h"

namespace vexlo::file {

// What the output would replace, with symbolic links followed.
enum class ExistingOutput {
    Nothing,    // no file of that name yet
    WaveFile,   // a RIFF (or RF64) WAVE file: replacing it is what was asked
    EmptyFile,  // a regular file of 0 bytes: nothing to lose
    OtherFile,  // any other regular file, also one that cannot be read
    NotAFile,   // a device, a pipe, a socket, an open descriptor (/dev/stdout):
                // written to, never replaced
    Folder,     // a folder: cannot be the output
};

// `seen` (may be null) is given what was looked at, for a
// ScopedExpectedTarget that holds the work's file to it: nothing, or the
// regular file whose content was classified; nothing is given for a device
// or a folder.
[[nodiscard]] ExistingOutput ClassifyExistingOutput(const char* path,
                                                    std::optional<ExpectedTarget>* seen = nullptr);

// The file a write through `path` would replace: the target of its last
// symbolic link (for a prompt that names it). `path` itself where there is
// no link, and for an open descriptor.
[[nodiscard]] std::string ReplacedFile(const std::string& path);

// Whether an AtomicFile could be created at `target` now (the folder exists
// and takes a new file, or the file itself may be written) and `target` is
// not the file `input` names. The check only looks: nothing is opened for
// writing, created, emptied or removed, and no folder's time changes
// (faccessat with the effective ids, fstatat, statvfs). One of this
// process's own descriptors (/dev/stdout) is checked by its flags. Returns
// nothing when the output can be written, else the failure Create would
// record (reason OutputRefused) or reason OutputIsInput.
[[nodiscard]] std::optional<PlatformError> CheckOutputPlace(const char* target, const char* input);

// Whether the file system that would hold `target` has room now for a file of
// `bytes` bytes. The space counted as free is what the user may fill (all of
// it for root, as the kernel lets root use its reserve) plus what the file at
// `target` occupies, which writing in place gives back first: a refusal is
// certain, since a file replaced through a temporary needs even more. Nothing
// when there is room, or when the file system does not tell (a device, a
// pipe, a folder that is missing: CheckOutputPlace says what is wrong there);
// otherwise category Io, reason DiskFull, with the bytes needed as
// reasonValue and the bytes free as reasonLimit.
[[nodiscard]] std::optional<PlatformError> CheckFreeSpace(const char* target, std::uint64_t bytes);

}  // namespace vexlo::file
