#include "cli/stdout_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexlo::cli {

namespace {

constexpr std::size_t kRelayChunkBytes = std::size_t{1} << 20;
constexpr int kFifoBytes = 1 << 20;  // fewer wake-ups than the default 64 KiB

// Copies everything from `from` (the FIFO) to standard output. splice moves
// pages without a copy where the kernel can; where it cannot (a file opened
// for appending, some devices) read and write do it. Returns 0 or the errno
// of the first failed write; after a failure the rest is read and dropped,
// so that the writer never blocks on a FIFO nobody empties.
int CopyToStdout(int from) {
    bool useSplice = true;
    int error = 0;
    std::vector<char> buffer;
    for (;;) {
        if (useSplice && error == 0) {
            const ssize_t moved =
                ::splice(from, nullptr, STDOUT_FILENO, nullptr, kRelayChunkBytes, SPLICE_F_MORE);
            if (moved > 0) continue;
            if (moved == 0) return error;
            if (errno == EINTR) continue;
            if (errno != EINVAL && errno != ENOSYS) error = errno;
            useSplice = false;
        }
        if (buffer.empty()) buffer.resize(kRelayChunkBytes);
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return error;
        if (got < 0) {
            if (errno == EINTR) continue;
            return error ? error : errno;
        }
        std::size_t sent = 0;
        while (error == 0 && sent < static_cast<std::size_t>(got)) {
            const ssize_t put =
                ::write(STDOUT_FILENO, buffer.data() + sent, static_cast<std::size_t>(got) - sent);
            if (put < 0) {
                if (errno != EINTR) error = errno;
            } else {
                sent += static_cast<std::size_t>(put);
            }
        }
    }
}

}  // namespace

StdoutTarget::~StdoutTarget() {
    std::string ignored;
    (void)Finish(ignored);
}

bool StdoutTarget::Open(std::string& error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/vexlo-extract-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error = "cannot make a folder for the pipe to standard output: " +
                std::string(std::strerror(errno));
        return false;
    }
    folder_ = pattern;
    fifoPath_ = folder_ + "/stdout";
    if (::mkfifo(fifoPath_.c_str(), 0600) != 0) {
        error = "cannot make a pipe to standard output: " + std::string(std::strerror(errno));
        RemoveFifo();
        return false;
    }
    relay_ = std::thread([this] { Relay(); });
    return true;
}

void StdoutTarget::RemoveFifo() {
    std::lock_guard lock(removeMutex_);
    if (!fifoPath_.empty()) ::unlink(fifoPath_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    folder_.clear();
}

void StdoutTarget::Relay() {
    // Waits for the writer (or for Finish, when the work ends without one).
    int from = -1;
    do {
        from = ::open(fifoPath_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (from < 0 && errno == EINTR);
    writerCame_ = true;
    RemoveFifo();
    if (from < 0) {
        relayError_ = errno;
        return;
    }
    (void)::fcntl(from, F_SETPIPE_SZ, kFifoBytes);
    relayError_ = CopyToStdout(from);
    ::close(from);
}

bool StdoutTarget::Finish(std::string& error) {
    if (relay_.joinable()) {
        // No writer came (the work failed before its output): open the FIFO
        // for a moment, so that the relay's open returns and it sees the end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!writerCame_ && std::chrono::steady_clock::now() < deadline) {
            const int unblock = ::open(fifoPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (unblock >= 0) {
                ::close(unblock);
                break;
            }
            if (errno != ENXIO && errno != EINTR) break;  // ENXIO: the relay is not in its open yet
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        relay_.join();
    }
    RemoveFifo();
    if (relayError_ != 0) {
        error = std::strerror(relayError_);
        return false;
    }
    return true;
}

}  // namespace vexlo::cli
