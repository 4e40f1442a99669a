// Standard output as the place the WAVE writer writes to. The writer opens a
// path, so it gets a FIFO of our own in a private temporary folder; what it
// writes there is copied to descriptor 1 as it comes, and lands wherever a
// plain write(1, ...) would put it: a pipe, a terminal's neighbour, a file
// the shell opened (also for appending), a socket. The FIFO and its folder
// are removed as soon as the writer has opened it, or when the work ends
// without output.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace vexlo::cli {

class StdoutTarget {
public:
    StdoutTarget() = default;
    ~StdoutTarget();
    StdoutTarget(const StdoutTarget&) = delete;
    StdoutTarget& operator=(const StdoutTarget&) = delete;

    // Prepares the target. False (with `error` set) when no FIFO could be made.
    [[nodiscard]] bool Open(std::string& error);
    // The path to hand to the writer.
    [[nodiscard]] const std::string& Path() const { return fifoPath_; }
    // After the writer is done: every byte it wrote is on standard output, or
    // false with `error` saying why not ("No space left on device").
    [[nodiscard]] bool Finish(std::string& error);

private:
    void Relay();
    void RemoveFifo();

    std::string folder_;
    std::string fifoPath_;
    std::mutex removeMutex_;
    std::atomic<bool> writerCame_{false};
    std::thread relay_;
    int relayError_ = 0;
};

}  // namespace vexlo::cli
