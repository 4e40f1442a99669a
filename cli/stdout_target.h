// Standard output as the place the WAVE writer writes to. The writer opens a
// path; for a pipe or a device that is /dev/fd/1, which it writes in place.
// Anything else on standard output (a regular file opened by the shell,
// perhaps for appending, or a socket) gets the bytes through a pipe of our
// own, copied to descriptor 1 as they come, so that they land where a plain
// write(1, ...) would put them.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vexlo::cli {

class StdoutTarget {
public:
    StdoutTarget() = default;
    ~StdoutTarget();
    StdoutTarget(const StdoutTarget&) = delete;
    StdoutTarget& operator=(const StdoutTarget&) = delete;

    // Prepares the target. False (with `error` set) when no pipe could be made.
    [[nodiscard]] bool Open(std::string& error);
    // The path to hand to the writer.
    [[nodiscard]] const std::string& Path() const { return path_; }
    // After the writer is done: every byte is on standard output, or false
    // with `error` saying why not ("No space left on device").
    [[nodiscard]] bool Finish(std::string& error);

private:
    void Relay(int readEnd);

    std::string path_;
    int writeEnd_ = -1;
    std::thread relay_;
    int relayError_ = 0;
};

}  // namespace vexlo::cli
