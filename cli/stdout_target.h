// Standard output as the place the tool writes a WAVE file to, by the tool
// itself: the bytes land wherever a plain write(1, ...) puts them (a pipe, a
// file the shell opened, also for appending, a socket), with no FIFO or
// temporary name anywhere, so nothing is left behind whatever ends the
// process.
//
// A reader that stops must not hold the tool in a write: the writes are the
// atomic file's (platform/file/cancellable_write.h), so a cancel (a signal)
// ends the wait within file::kCancelCheckMilliseconds. A pipe is written
// through a descriptor of its own that does not block (opened anew from
// /proc/self/fd/1, so the descriptor the tool shares with the shell keeps its
// flags), a socket with sends that do not wait, and both wait for room with
// poll. Other kinds (a regular file, a device) take plain writes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/base/work_monitor.h"

namespace vexlo::cli {

class StdoutTarget {
public:
    StdoutTarget() = default;
    ~StdoutTarget();
    StdoutTarget(const StdoutTarget&) = delete;
    StdoutTarget& operator=(const StdoutTarget&) = delete;

    // Looks at descriptor 1 and prepares the writes. Never fails: where no
    // descriptor of its own can be had, descriptor 1 is written as it is.
    void Open();

    // Writes all of `bytes`. False with `error` set to the errno of the
    // failed write, or ECANCELED when `monitor` (may be null: the process's
    // request alone) was cancelled while a reader made the tool wait.
    [[nodiscard]] bool Write(std::span<const std::byte> bytes, const WorkMonitor* monitor,
                             int& error);

private:
    int fd_ = 1;
    bool ownFd_ = false;
};

}  // namespace vexlo::cli
