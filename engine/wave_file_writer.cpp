#include "wave_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "../platform/base/message_box.h"
#include "../platform/base/platform_error.h"
#include "extraction_state.h"

namespace vexlo::engine {
namespace {

constexpr char kOutputOpenFailedText[] = "ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」";
constexpr std::uint32_t kFormatChunkBytes = 16;
constexpr std::uint32_t kRiffSizeOverhead = 36;  // everything after the RIFF size but the samples

bool IoFailure(const std::string& what, int errorNumber) {
    SetLastPlatformError(PlatformError{ErrorCategory::Io, std::nullopt,
                                       what + ": " + std::strerror(errorNumber)});
    return false;
}

bool OpenFailure(const std::string& what, int errorNumber) {
    ShowOutputOpenFailedBox();
    return IoFailure(what, errorNumber);
}

// Large writes go to the kernel in slices: one write() of hundreds of
// megabytes stalls on dirty-page throttling far longer than the same bytes in
// pieces of a megabyte.
constexpr std::size_t kWriteSliceBytes = std::size_t{1} << 20;

ssize_t WriteInSlices(void* cookie, const char* bytes, std::size_t byteCount) {
    const int fd = *static_cast<int*>(cookie);
    std::size_t written = 0;
    while (written < byteCount) {
        const std::size_t slice = std::min(byteCount - written, kWriteSliceBytes);
        const ssize_t result = ::write(fd, bytes + written, slice);
        if (result < 0) {
            if (errno == EINTR) continue;
            return written > 0 ? static_cast<ssize_t>(written) : -1;
        }
        if (result == 0) break;
        written += static_cast<std::size_t>(result);
    }
    return static_cast<ssize_t>(written);
}

int CloseSlicedStream(void* cookie) {
    int* fd = static_cast<int*>(cookie);
    const int result = ::close(*fd);
    delete fd;
    return result;
}

// A stdio stream over `fd` that writes in slices; it owns the descriptor.
std::FILE* OpenSlicedStream(int fd) {
    auto* cookie = new (std::nothrow) int(fd);
    if (!cookie) return nullptr;
    cookie_io_functions_t functions{};
    functions.write = WriteInSlices;
    functions.close = CloseSlicedStream;
    std::FILE* file = ::fopencookie(cookie, "wb", functions);
    if (!file) delete cookie;
    return file;
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Where the file really goes: a symbolic link is written through, as opening
// the link for writing would.
std::filesystem::path ResolveTarget(const char* wavePath) {
    std::filesystem::path target(wavePath);
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
        const auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) return resolved;
    }
    return target;
}

// The nine pieces of the file, in order; false at the first short write.
bool WritePieces(std::FILE* file, const WAVEFORMATEX& format, LONG byteCount, const void* samples) {
    const auto dataBytes = static_cast<std::uint32_t>(byteCount);
    const std::uint32_t riffSize = dataBytes + kRiffSizeOverhead;
    const std::uint32_t formatChunkSize = kFormatChunkBytes;
    if (std::fwrite("RIFF", 4, 1, file) != 1) return false;
    if (std::fwrite(&riffSize, 4, 1, file) != 1) return false;
    if (std::fwrite("WAVE", 4, 1, file) != 1) return false;
    if (std::fwrite("fmt ", 4, 1, file) != 1) return false;
    if (std::fwrite(&formatChunkSize, 4, 1, file) != 1) return false;
    if (std::fwrite(&format, kFormatChunkBytes, 1, file) != 1) return false;
    if (std::fwrite("data", 4, 1, file) != 1) return false;
    if (std::fwrite(&dataBytes, 4, 1, file) != 1) return false;
    return std::fwrite(samples, 1, dataBytes, file) == dataBytes;
}

// A target that is not a regular file (a device, a pipe) is written in place:
// there is nothing to rename over it.
bool WriteInPlace(const std::filesystem::path& target, const WAVEFORMATEX& format,
                  LONG byteCount, const void* samples) {
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file) return OpenFailure("cannot open " + target.string(), errno);
    const bool written = WritePieces(file, format, byteCount, samples) && std::fflush(file) == 0;
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return IoFailure("cannot write " + target.string(), writeError);
    if (!closed) return IoFailure("cannot close " + target.string(), errno);
    return true;
}

}  // namespace

void ShowOutputOpenFailedBox() { MessageBoxA(nullptr, kOutputOpenFailedText, kErrorCaption, MB_OK); }

bool IsSameFile(const char* pathA, const char* pathB) {
    struct stat a {};
    struct stat b {};
    if (::stat(pathA, &a) != 0 || ::stat(pathB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool WriteWaveFile(const char* wavePath, const WAVEFORMATEX& format, LONG byteCount,
                   const void* samples) {
    if (byteCount < 0) return IoFailure("negative audio size", EINVAL);
    const std::filesystem::path target = ResolveTarget(wavePath);

    // What is already there decides how the file is written and what
    // permissions it ends with; a target we could not open for writing is
    // refused now, before anything is created.
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    if (replacing) {
        if (S_ISDIR(existing.st_mode)) return OpenFailure(target.string() + " is a directory", EISDIR);
        if (!S_ISREG(existing.st_mode)) return WriteInPlace(target, format, byteCount, samples);
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return OpenFailure("cannot open " + target.string(), errno);
        ::close(probe);
    }

    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    std::string temporaryName =
        (directory / ("." + target.filename().string() + ".vexlo-XXXXXX")).string();
    const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
    if (fd < 0) return OpenFailure("cannot create a file in " + directory.string(), errno);

    const mode_t mode = replacing ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    auto discard = [&](const std::string& what, int errorNumber) {
        ::unlink(temporaryName.c_str());
        return IoFailure(what, errorNumber);
    };
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        return discard("cannot set the permissions of " + temporaryName, error);
    }
    if (replacing && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
        // Keep the old owner where we may (as the owner or root); writing in
        // place would have kept it too.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) { /* not ours to give away */ }
    }
    std::FILE* file = OpenSlicedStream(fd);
    if (!file) {
        const int error = errno;
        ::close(fd);
        return discard("cannot open " + temporaryName, error);
    }

    bool written = WritePieces(file, format, byteCount, samples) && std::fflush(file) == 0;
    int error = errno;
    // Replacing a file: the new one must be on disk before it takes the old
    // one's name. A new file has nothing to lose and skips the sync.
    if (written && replacing && ::fsync(fd) != 0) {
        written = false;
        error = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) return discard("cannot write " + target.string(), error);
    if (::rename(temporaryName.c_str(), target.c_str()) != 0)
        return discard("cannot replace " + target.string(), errno);
    return true;
}

}  // namespace vexlo::engine
