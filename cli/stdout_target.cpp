#include "cli/stdout_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vexlo::cli {

namespace {

// Fewer wake-ups of the reader than the default 64 KiB; a kernel that
// refuses keeps its size.
constexpr int kPipeBytes = 1 << 20;
// A descriptor that may block is given no more than this at once after
// poll said there is room: the kernel takes that much without waiting.
constexpr std::size_t kAtomicPipeWriteBytes = PIPE_BUF;

}  // namespace

StdoutTarget::~StdoutTarget() {
    if (ownFd_) ::close(fd_);
}

void StdoutTarget::Open() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        kind_ = Kind::Socket;
        return;
    }
    if (!S_ISFIFO(st.st_mode)) return;
    kind_ = Kind::Pipe;
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
    const int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) {
        fd_ = own;
        ownFd_ = true;
    }
}

bool StdoutTarget::Write(std::span<const std::byte> bytes, const WorkMonitor* monitor, int& error) {
    const bool waits = kind_ != Kind::Plain;
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (WorkCancelled(monitor)) {
            error = ECANCELED;
            return false;
        }
        std::size_t count = bytes.size() - done;
        if (waits) {
            pollfd room{fd_, POLLOUT, 0};
            const int ready = ::poll(&room, 1, static_cast<int>(kCancelCheckInterval.count()));
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            // A pipe written through descriptor 1 itself blocks for more than fits.
            if (kind_ == Kind::Pipe && !ownFd_) count = std::min(count, kAtomicPipeWriteBytes);
        }
        const std::byte* from = bytes.data() + done;
        const ssize_t written = kind_ == Kind::Socket ? ::send(fd_, from, count, MSG_DONTWAIT)
                                                      : ::write(fd_, from, count);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace vexlo::cli
