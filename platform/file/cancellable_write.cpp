#include "platform/file/cancellable_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/work_monitor.h"

namespace vexlo::file {

namespace {

// How often a FIFO without a reader is opened again: often enough that the
// writer follows a reader at once, for as few system calls as an idle loop
// can make.
constexpr std::chrono::milliseconds kReaderLookInterval{20};

// Waits until `fd` can take bytes (or has failed: the write tells how).
// 0, ECANCELED, or poll's errno.
int WaitUntilWritable(int fd, const WorkMonitor* monitor) {
    for (;;) {
        if (WorkCancelled(monitor)) return ECANCELED;
        pollfd watched{fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, kCancelCheckMilliseconds);
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
    }
}

// Whether a write to `fd` in blocking mode can wait for a reader: a pipe, a
// socket, or a terminal (flow control). A regular file, a block device and
// the likes of /dev/null take what they are given.
bool MayWaitForAReader(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) ||
           (S_ISCHR(status.st_mode) && ::isatty(fd) == 1);
}

}  // namespace

WriteOutcome WriteUnlessCancelled(int fd, std::span<const std::byte> bytes,
                                  const WorkMonitor* monitor) {
    WriteOutcome outcome;
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat status {};
    // A socket takes sends that do not wait, whatever its descriptor's mode.
    const bool socket = ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
    const bool nonBlocking = socket || (flags >= 0 && (flags & O_NONBLOCK) != 0);
    // A shared blocking descriptor is only written after poll() saw room, and
    // no more than a pipe takes without waiting once it has room at all.
    const bool piecewise = !nonBlocking && MayWaitForAReader(fd);
    while (outcome.bytesWritten < bytes.size()) {
        std::size_t count = bytes.size() - outcome.bytesWritten;
        if (piecewise) {
            outcome.error = WaitUntilWritable(fd, monitor);
            if (outcome.error != 0) return outcome;
            count = std::min<std::size_t>(count, PIPE_BUF);
        }
        const std::byte* from = bytes.data() + outcome.bytesWritten;
        const ssize_t written =
            socket ? ::send(fd, from, count, MSG_DONTWAIT) : ::write(fd, from, count);
        if (written > 0) {
            outcome.bytesWritten += static_cast<std::size_t>(written);
            continue;
        }
        if (written == 0) {
            outcome.error = EIO;
            return outcome;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            outcome.error = errno;
            return outcome;
        }
        outcome.error = WaitUntilWritable(fd, monitor);
        if (outcome.error != 0) return outcome;
    }
    return outcome;
}

int OpenFifoUnlessCancelled(const char* path, int flags, const WorkMonitor* monitor) {
    for (;;) {
        if (WorkCancelled(monitor)) {
            errno = ECANCELED;
            return -1;
        }
        // Non-blocking, the open fails with ENXIO instead of waiting for a reader.
        const int fd = ::open(path, flags | O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || (errno != ENXIO && errno != EINTR)) return fd;
        std::this_thread::sleep_for(kReaderLookInterval);
    }
}

}  // namespace vexlo::file
