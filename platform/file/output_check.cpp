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

#include "platform/base/work_monitor.h"
#include "platform/file/atomic_file.h"
#include "platform/file/same_file.h"

namespace vexlo::file {

namespace {

// "RIFF" or "RF64" (EBU Tech 3306), a 32-bit size, then the form "WAVE".
constexpr std::size_t kWaveSignatureBytes = 12;

bool StartsAsWave(int fd) {
    std::array<char, kWaveSignatureBytes> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    const std::string_view riff(head.data(), 4), form(head.data() + 8, 4);
    return (riff == "RIFF" || riff == "RF64") && form == "WAVE";
}

}  // namespace

ExistingOutput ClassifyExistingOutput(const char* path) {
    struct stat status {};
    if (path == nullptr || ::stat(path, &status) != 0) return ExistingOutput::Nothing;
    if (S_ISDIR(status.st_mode)) return ExistingOutput::Folder;
    if (!S_ISREG(status.st_mode)) return ExistingOutput::NotAFile;
    if (status.st_size == 0) return ExistingOutput::EmptyFile;
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ExistingOutput::OtherFile;
    const bool wave = StartsAsWave(fd);
    ::close(fd);
    return wave ? ExistingOutput::WaveFile : ExistingOutput::OtherFile;
}

std::optional<PlatformError> CheckOutputPlace(const char* target, const char* input) {
    if (target != nullptr && input != nullptr && IsSameFile(input, target)) {
        return PlatformError{ErrorCategory::Io, std::nullopt, "the output file is the input file",
                             ErrorReason::OutputIsInput};
    }
    struct stat status {};
    if (target != nullptr && *target != '\0' && ::stat(target, &status) == 0 &&
        !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        if (::access(target, W_OK) == 0) return std::nullopt;
        return PlatformError{ErrorCategory::Io, std::nullopt,
                             std::string("cannot open ") + target + ": " + std::strerror(errno),
                             ErrorReason::OutputRefused};
    }
    // The probe must not show as work: no phase begins on the caller's monitor.
    const ScopedWorkMonitor unmonitored(nullptr);
    const std::optional<AtomicFile> probe =
        AtomicFile::Create(target, AtomicFile::Sync::WhenReplacing);
    if (probe) return std::nullopt;
    if (const PlatformError* error = LastPlatformError()) return *error;
    return PlatformError{ErrorCategory::Io, std::nullopt, "cannot open the output file",
                         ErrorReason::OutputRefused};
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
        place = folder.empty() ? std::string(".") : folder.string();
    }
    struct statvfs disk {};
    if (::statvfs(place.c_str(), &disk) != 0) return std::nullopt;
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
