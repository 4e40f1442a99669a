/*
 * Looks at an output path with stat, access and statvfs calls and reports what is there, whether
 * it can be written and whether the bytes fit. The place check takes one of three ways: by flags
 * for an own descriptor, by access rights for something that exists, by the folder for a new name.
 * Classifying goes further and reads the first bytes of a regular file. The functions share no
 * state and each looks afresh, so an earlier answer may no longer hold at the next call.
 */
#include "platform/file/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file/same_file.h"
#include "platform/file/target_path.h"

namespace vexlo::file {

namespace {

// "RIFF" or "RF64" (EBU Tech 3306), a 32-bit size, then the form "WAVE".
constexpr std::size_t kWaveSignatureBytes = 12;

// Reads from the descriptor's current offset, so it needs a freshly opened one. Short reads are
// added up: a file of 8 bytes gives 8, then 0, and is no WAVE file.
bool StartsAsWave(int fd) {
    std::array<char, kWaveSignatureBytes> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // Bytes 4 to 7, the size, are not looked at, so a wrong size does not change the answer.
    const std::string_view riff(head.data(), 4), form(head.data() + 8, 4);
    return (riff == "RIFF" || riff == "RF64") && form == "WAVE";
}

PlatformError Refusal(const std::string& what, int errorNumber) {
    return PlatformError{ErrorCategory::Io, std::nullopt, what + ": " + std::strerror(errorNumber),
                         ErrorReason::OutputRefused};
}

// Whether a new file `name` can be made in `folder`: it is a folder the
// effective user may write and enter, on a file system mounted for writing,
// that takes names that long.
std::optional<PlatformError> CheckNewFile(const std::string& target, const std::string& folder,
                                          const std::string& name) {
    struct stat status {};
    if (::fstatat(AT_FDCWD, folder.c_str(), &status, 0) != 0) {
        return Refusal("cannot open the folder " + folder, errno);
    }
    if (!S_ISDIR(status.st_mode)) return Refusal("cannot open the folder " + folder, ENOTDIR);
    // AT_EACCESS asks for the effective ids, which an open would use; without it the real ids
    // would count.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return Refusal("cannot create a file in " + folder, errno);
    }
    struct statvfs disk {};
    // A failing statvfs refuses nothing: the folder has already passed the checks above.
    if (::statvfs(folder.c_str(), &disk) == 0) {
        if ((disk.f_flag & ST_RDONLY) != 0)
            return Refusal("cannot create a file in " + folder, EROFS);
        // A limit of 0 is taken as not told. With a limit of 255, a name of 255 bytes passes and
        // one of 256 is refused.
        if (disk.f_namemax > 0 && name.size() > disk.f_namemax) {
            return Refusal("cannot open " + target, ENAMETOOLONG);
        }
    }
    return std::nullopt;
}

}  // namespace

ExistingOutput ClassifyExistingOutput(const char* path, std::optional<ExpectedTarget>* seen) {
    if (seen != nullptr) *seen = std::nullopt;
    struct stat status {};
    if (path == nullptr || ::stat(path, &status) != 0) {
        // Only ENOENT shows that the name is free. After another error, such as EACCES, the result
        // is still Nothing but `seen` stays empty.
        if (seen != nullptr && path != nullptr && errno == ENOENT) *seen = ExpectedTarget{};
        return ExistingOutput::Nothing;
    }
    if (S_ISDIR(status.st_mode)) return ExistingOutput::Folder;
    // stat() alone cannot tell /dev/stdout redirected to a regular file from that file; the
    // descriptor link does.
    const std::optional<TargetPath> target = FollowTarget(path);
    if (!S_ISREG(status.st_mode) || (target && target->descriptorLink)) {
        return ExistingOutput::NotAFile;
    }
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the path since the stat.
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Unreadable, so identity and size come from the stat by path above.
        if (seen != nullptr) *seen = ExpectedTarget{true, status.st_dev, status.st_ino};
        return status.st_size == 0 ? ExistingOutput::EmptyFile : ExistingOutput::OtherFile;
    }
    // The file that is read is the one that is seen.
    if (::fstat(fd, &status) != 0) status = {};
    if (seen != nullptr) *seen = ExpectedTarget{true, status.st_dev, status.st_ino};
    const bool empty = status.st_size == 0;
    const bool wave = !empty && StartsAsWave(fd);
    ::close(fd);
    if (empty) return ExistingOutput::EmptyFile;
    return wave ? ExistingOutput::WaveFile : ExistingOutput::OtherFile;
}

// When the links cannot be followed (a loop, or a refused link), the path is returned as given.
std::string ReplacedFile(const std::string& path) {
    const std::optional<TargetPath> target = FollowTarget(path);
    return target ? target->resolved : path;
}

// The comparison with the input comes first, so its own reason is reported even where the output
// could not be written either.
std::optional<PlatformError> CheckOutputPlace(const char* target, const char* input) {
    if (target != nullptr && input != nullptr && IsSameFile(input, target)) {
        return PlatformError{ErrorCategory::Io, std::nullopt, "the output file is the input file",
                             ErrorReason::OutputIsInput};
    }
    if (target == nullptr || *target == '\0') return Refusal("no output file was named", ENOENT);
    const std::string path = target;
    const std::optional<TargetPath> followed = FollowTarget(path);
    if (!followed) return Refusal("cannot open " + path, errno);
    if (followed->ownDescriptor) {
        // Written through as it is: it must be open for writing.
        const int flags = ::fcntl(*followed->ownDescriptor, F_GETFL);
        // O_ACCMODE masks out flags such as O_APPEND; write-only and read-write descriptors both
        // pass.
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            return Refusal("cannot write " + path + " (the descriptor is not open for writing)",
                           EBADF);
        }
        return std::nullopt;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return Refusal("cannot open " + path, EISDIR);
        // A device, a pipe, or a file someone else opened: written, never
        // replaced; a regular file: written in place or replaced, either of
        // which needs what a plain open for writing needs.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            return Refusal("cannot open " + path, errno);
        }
        return std::nullopt;
    }
    if (errno != ENOENT) return Refusal("cannot open " + path, errno);
    // The resolved path counts: for a dangling link to /data/x.wav, /data is checked, not the
    // link's folder.
    return CheckNewFile(path, ParentOf(followed->resolved), NameOf(followed->resolved));
}

std::optional<PlatformError> CheckFreeSpace(const char* target, std::uint64_t bytes) {
    if (target == nullptr || *target == '\0') return std::nullopt;
    struct stat status {};
    std::uint64_t freed = 0;
    std::string place = target;
    if (::stat(target, &status) == 0) {
        if (!S_ISREG(status.st_mode)) return std::nullopt;
        freed = static_cast<std::uint64_t>(status.st_blocks) * 512;  // st_blocks counts 512 bytes
    } else {
        const std::filesystem::path folder = std::filesystem::path(target).parent_path();
        // A bare name such as "out.wav" has an empty parent, which statvfs would reject.
        place = folder.empty() ? std::string(".") : folder.string();
    }
    struct statvfs disk {};
    if (::statvfs(place.c_str(), &disk) != 0) return std::nullopt;
    // Widened to 64 bits before multiplying. For example, 1000 free blocks of 4096 bytes and an
    // existing file of 8 st_blocks give 4096000 + 4096 = 4100096; exactly that many bytes still
    // fit.
    const std::uint64_t available =
        std::uint64_t{::geteuid() == 0 ? disk.f_bfree : disk.f_bavail} * disk.f_frsize + freed;
    if (bytes <= available) return std::nullopt;
    PlatformError error{ErrorCategory::Io, std::nullopt,
                        std::string(target) + " needs " + std::to_string(bytes) +
                            " bytes, and its file system has only " + std::to_string(available) +
                            " free",
                        ErrorReason::DiskFull, static_cast<std::int64_t>(bytes)};
    error.reasonLimit = static_cast<std::int64_t>(available);
    return error;
}

}  // namespace vexlo::file
