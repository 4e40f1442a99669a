#include "cli/stdout_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file/cancellable_write.h"

namespace vexlo::cli {

namespace {

// Fewer wake-ups of the reader than the default 64 KiB; a kernel that
// refuses keeps its size.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

StdoutTarget::~StdoutTarget() {
    if (ownFd_) ::close(fd_);
}

void StdoutTarget::Open() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes) < 0) {
        // The pipe keeps the size it has.
    }
    const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) {
        fd_ = own;
        ownFd_ = true;
    }
}

bool StdoutTarget::Write(std::span<const std::byte> bytes, const WorkMonitor* monitor, int& error) {
    if (WorkCancelled(monitor)) {
        error = ECANCELED;
        return false;
    }
    error = file::WriteUnlessCancelled(fd_, bytes, monitor).error;
    return error == 0;
}

}  // namespace vexlo::cli
