// Progress and cancellation of one piece of long work (an extraction), seen
// from outside it. The caller that starts the work owns a WorkMonitor and
// installs it on its thread for the duration; the platform's long loops (the
// AVI reads, the converting streams, the WAVE writer) report to it and stop
// when it is cancelled. The extraction engine never sees it.
//
// The front ends poll Snapshot() (the dialog's progress window, the
// command-line tool's progress line) and call Cancel() from any thread.
// RequestCancelOfAllWork() is the one call that a signal handler may make.
//
// A cancel and the commit of the result exclude each other. The writer calls
// BeginCommit() just before the step that cannot be undone (a new file taking
// the old one's name): it fails when the work was cancelled, and once it has
// succeeded Cancel() is refused, so that a front end never says "cancelled"
// about a file that was written, nor "written" about one it said it cancelled.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexlo {

enum class WorkPhase : std::uint8_t {
    Idle,        // nothing reported yet
    Reading,     // the AVI file's audio chunks, in bytes
    Converting,  // a converting stream's output, in sample frames
    Writing,     // the WAVE file, in bytes
    Listing,     // a film's pass over its packets before its audio is read, in the file's bytes
};

class WorkMonitor {
public:
    struct Snapshot {
        WorkPhase phase = WorkPhase::Idle;
        std::uint32_t step = 0;  // how many phases have begun, this one included
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        bool committing = false;  // the result is taking its place; no cancel now
    };

    WorkMonitor() = default;
    WorkMonitor(const WorkMonitor&) = delete;
    WorkMonitor& operator=(const WorkMonitor&) = delete;

    // A phase begins with `total` units of work; done starts at 0.
    void Begin(WorkPhase phase, std::uint64_t total);
    // `units` more of the current phase are done. Any thread.
    void Advance(std::uint64_t units) { done_.fetch_add(units, std::memory_order_relaxed); }

    [[nodiscard]] Snapshot Current() const;

    // Asks the work to stop. Any thread; the work notices within a fraction
    // of a second and fails with ErrorCategory::Cancelled. Returns false, and
    // changes nothing, once the commit has begun: the work then finishes.
    bool Cancel();
    // This monitor's own request, or the process-wide one.
    [[nodiscard]] bool Cancelled() const;

    // The writer's last check before its result takes its place. False when
    // the work was cancelled (here or process-wide), and the writer must then
    // discard its result; true when the commit may go on, after which
    // Cancel() is refused. Any thread.
    [[nodiscard]] bool BeginCommit();

    // How many threads the work may keep busy at once (0: as many as the
    // platform likes). Several extractions side by side each get a share.
    void SetThreadLimit(unsigned threads) { threadLimit_ = threads; }
    [[nodiscard]] unsigned ThreadLimit() const { return threadLimit_; }

private:
    std::atomic<std::uint8_t> phase_{0};
    std::atomic<std::uint32_t> step_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    enum State : std::uint8_t { kRunning, kCancelled, kCommitting };
    std::atomic<std::uint8_t> state_{kRunning};
    unsigned threadLimit_ = 0;
};

// The processors this process may run on (its affinity mask, as taskset
// sets it), at least 1.
[[nodiscard]] unsigned AvailableCores();

// The number of threads a platform loop may use: its own wish, cut to the
// limit of `monitor` (may be null), at least 1.
[[nodiscard]] unsigned ThreadsFor(const WorkMonitor* monitor, unsigned wanted);

// The monitor installed on the calling thread, or null. Code that hands work
// to threads of its own reads it on the calling thread and passes it along.
[[nodiscard]] WorkMonitor* CurrentWorkMonitor();

// Installs `monitor` on the calling thread for the scope's lifetime.
class ScopedWorkMonitor {
public:
    explicit ScopedWorkMonitor(WorkMonitor* monitor);
    ~ScopedWorkMonitor();
    ScopedWorkMonitor(const ScopedWorkMonitor&) = delete;
    ScopedWorkMonitor& operator=(const ScopedWorkMonitor&) = delete;

private:
    WorkMonitor* previous_;
};

// Cancels every piece of work in the process, monitored or not. Only sets a
// lock-free flag, so a signal handler may call it.
void RequestCancelOfAllWork();
// The process-wide request alone; for loops that run without a monitor.
[[nodiscard]] bool CancelOfAllWorkRequested();
// True when `monitor` (may be null) or the process asks to stop.
[[nodiscard]] inline bool WorkCancelled(const WorkMonitor* monitor) {
    return monitor ? monitor->Cancelled() : CancelOfAllWorkRequested();
}
// BeginCommit on `monitor` (may be null: then only the process-wide request
// is looked at).
[[nodiscard]] inline bool BeginCommitOfWork(WorkMonitor* monitor) {
    return monitor ? monitor->BeginCommit() : !CancelOfAllWorkRequested();
}

}  // namespace vexlo
