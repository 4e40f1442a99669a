/*
 * Shares progress and cancellation between threads without locks. The counters are independent
 * atomics, while one state moves from running to either cancelled or committing and never back, so
 * a monitor serves one piece of work. The process-wide request is a separate flag that stays set
 * once raised.
 */
#include "platform/base/work_monitor.h"

#include <sched.h>

#include <thread>

namespace vexlo {
namespace {

thread_local WorkMonitor* installed = nullptr;
std::atomic<bool> cancelEverything{false};
// An atomic built on a lock could deadlock if the signal interrupted the thread holding it.
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

}  // namespace

void WorkMonitor::Begin(WorkPhase phase, std::uint64_t total) {
    done_.store(0, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
    phase_.store(static_cast<std::uint8_t>(phase), std::memory_order_relaxed);
    // Raised last, with release: a reader that sees this step also sees the phase and total stored
    // above, or later ones.
    step_.fetch_add(1, std::memory_order_release);
}

WorkMonitor::Snapshot WorkMonitor::Current() const {
    Snapshot snapshot;
    snapshot.step = step_.load(std::memory_order_acquire);
    snapshot.phase = static_cast<WorkPhase>(phase_.load(std::memory_order_relaxed));
    snapshot.total = total_.load(std::memory_order_relaxed);
    snapshot.done = done_.load(std::memory_order_relaxed);
    // The counters are read one by one and Advance has no upper bound, so 130 done of 100 is
    // reported as 100.
    if (snapshot.done > snapshot.total) snapshot.done = snapshot.total;
    snapshot.committing = state_.load(std::memory_order_acquire) == kCommitting;
    return snapshot;
}

bool WorkMonitor::Cancel() {
    // A failed exchange puts the state it found here, so a repeated cancel still returns true and
    // one during the commit returns false.
    std::uint8_t expected = kRunning;
    if (state_.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel))
        return true;
    return expected == kCancelled;
}

bool WorkMonitor::Cancelled() const {
    return state_.load(std::memory_order_acquire) == kCancelled || CancelOfAllWorkRequested();
}

bool WorkMonitor::BeginCommit() {
    // This request lives outside state_, so the exchange below could not notice it.
    if (CancelOfAllWorkRequested()) return false;
    std::uint8_t expected = kRunning;
    if (state_.compare_exchange_strong(expected, kCommitting, std::memory_order_acq_rel))
        return true;
    return expected == kCommitting;
}

unsigned AvailableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Fails where the kernel's mask is larger than cpu_set_t; the library's count, which may be 0
    // for unknown, then stands in.
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

unsigned ThreadsFor(const WorkMonitor* monitor, unsigned wanted) {
    // A limit of 0 means none and must not cut: 8 wanted under a limit of 3 gives 3, under 0 gives
    // 8.
    if (monitor && monitor->ThreadLimit() != 0 && monitor->ThreadLimit() < wanted)
        wanted = monitor->ThreadLimit();
    return wanted == 0 ? 1 : wanted;
}

WorkMonitor* CurrentWorkMonitor() { return installed; }

ScopedWorkMonitor::ScopedWorkMonitor(WorkMonitor* monitor) : previous_(installed) {
    // Scopes nest, so they must end in reverse order on the thread that made them; null hides an
    // outer monitor.
    installed = monitor;
}

ScopedWorkMonitor::~ScopedWorkMonitor() { installed = previous_; }

void RequestCancelOfAllWork() { cancelEverything.store(true, std::memory_order_relaxed); }

bool CancelOfAllWorkRequested() { return cancelEverything.load(std::memory_order_relaxed); }

}  // namespace vexlo
