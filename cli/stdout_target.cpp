#include "cli/stdout_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vexlo::cli {

namespace {
constexpr std::size_t kRelayBufferBytes = std::size_t{1} << 20;
constexpr int kRelayPipeBytes = 1 << 20;  // fewer wake-ups than the default 64 KiB
}  // namespace

StdoutTarget::~StdoutTarget() {
    std::string ignored;
    (void)Finish(ignored);
}

bool StdoutTarget::Open(std::string& error) {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
        path_ = "/dev/fd/1";
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    (void)::fcntl(ends[1], F_SETPIPE_SZ, kRelayPipeBytes);
    writeEnd_ = ends[1];
    path_ = "/dev/fd/" + std::to_string(writeEnd_);
    relay_ = std::thread([this, readEnd = ends[0]] { Relay(readEnd); });
    return true;
}

void StdoutTarget::Relay(int readEnd) {
    std::vector<char> buffer(kRelayBufferBytes);
    for (;;) {
        const ssize_t got = ::read(readEnd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (relayError_ == 0) relayError_ = errno;
            break;
        }
        // After a failed write the rest is read and dropped, so that the
        // writer never blocks on a pipe nobody empties; it fails or finishes,
        // and the error is reported once.
        std::size_t sent = 0;
        while (relayError_ == 0 && sent < static_cast<std::size_t>(got)) {
            const ssize_t put = ::write(STDOUT_FILENO, buffer.data() + sent, static_cast<std::size_t>(got) - sent);
            if (put < 0) {
                if (errno == EINTR) continue;
                relayError_ = errno;
            } else {
                sent += static_cast<std::size_t>(put);
            }
        }
    }
    ::close(readEnd);
}

bool StdoutTarget::Finish(std::string& error) {
    if (writeEnd_ >= 0) {
        ::close(writeEnd_);
        writeEnd_ = -1;
    }
    if (relay_.joinable()) relay_.join();
    if (relayError_ != 0) {
        error = std::strerror(relayError_);
        return false;
    }
    return true;
}

}  // namespace vexlo::cli
