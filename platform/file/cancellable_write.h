// Writes that a cancel can end, also while nobody reads.
//
// A write to a pipe, a FIFO, a socket or a terminal waits for its reader for
// as long as the reader likes. These calls never wait in the kernel for
// longer than kCancelCheckMilliseconds at a time: they wait with poll(), look
// at the work's cancel (work_monitor.h) after each wait, and give up with
// ECANCELED once it is set, whichever thread the work runs on. A termination
// signal cancels all work (termination.h), so the first Ctrl-C ends a write
// nobody reads within that time, and no handler needs to interrupt a system
// call for it.
//
// A regular file's write is not waited on: the kernel lets nothing but a
// fatal signal end that wait (page-cache throttling, network file systems),
// so the caller bounds the time between its cancel checks by the size of each
// write instead.
#pragma once

#include <cstddef>
#include <span>

namespace vexlo {
class WorkMonitor;
}

namespace vexlo::file {

// The longest single wait, and so the longest time a cancel can go unseen.
constexpr int kCancelCheckMilliseconds = 100;

struct WriteOutcome {
    std::size_t bytesWritten = 0;  // what reached the descriptor, also after a failure
    int error = 0;                 // 0, ECANCELED, or the write's errno
};

// Writes all of `bytes` to `fd`, unless the work of `monitor` (may be null:
// then the process-wide request alone) is cancelled while the descriptor
// cannot take more. A descriptor in blocking mode that can wait for a reader
// (a pipe or a terminal the caller shares, such as standard output) is
// written PIPE_BUF bytes at a time, each after poll() said there is room, so
// that no write waits; a non-blocking one, and a socket (with sends that do
// not wait), is written as much as it takes and waited on when full.
[[nodiscard]] WriteOutcome WriteUnlessCancelled(int fd, std::span<const std::byte> bytes,
                                                const WorkMonitor* monitor);

// Opens the FIFO at `path` for writing (with `flags` besides O_WRONLY) as a
// plain open would, which waits until a reader has it open; this one looks
// for the reader every kCancelCheckMilliseconds and gives up when the work is
// cancelled. The descriptor comes back non-blocking, for WriteUnlessCancelled.
// Returns it, or -1 with errno set (ECANCELED after a cancel).
[[nodiscard]] int OpenFifoUnlessCancelled(const char* path, int flags, const WorkMonitor* monitor);

}  // namespace vexlo::file
