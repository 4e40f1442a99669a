#include "platform/file/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/base/work_monitor.h"

namespace vexlo::file {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> installed{false};
std::atomic<int> cooperativeScopes{0};
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The named temporaries, in fixed storage so that a signal handler can walk
// them. An entry is Filling while its owner writes it and Armed once the
// handler may use it.
enum EntryState : int { kFree = 0, kFilling = 1, kArmed = 2 };
struct TemporaryEntry {
    std::atomic<int> state{kFree};
    int directoryFd = -1;
    char name[32] = {};
};
constexpr int kTemporaryEntries = 64;
TemporaryEntry temporaries[kTemporaryEntries];

void RemoveNamedTemporaries() {
    for (TemporaryEntry& entry : temporaries) {
        if (entry.state.load() == kArmed) ::unlinkat(entry.directoryFd, entry.name, 0);
    }
}

// Ends the process by `signalNumber` with its default action. Only
// async-signal-safe calls.
[[noreturn]] void DieBy(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);  // the default action of these signals ends the process
}

void HandleTermination(int signalNumber) {
    const int savedErrno = errno;
    int expected = 0;
    const bool first = pendingSignal.compare_exchange_strong(expected, signalNumber);
    RequestCancelOfAllWork();
    if (first && cooperativeScopes.load() > 0) {
        // The work stops by itself and cleans up; the end of the outermost
        // scope ends the process.
        errno = savedErrno;
        return;
    }
    RemoveNamedTemporaries();
    DieBy(signalNumber);
}

}  // namespace

void InstallTerminationHandling() {
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_handler = HandleTermination;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kTerminationSignals) sigaddset(&action.sa_mask, signalNumber);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kTerminationSignals) {
        struct sigaction previous {};
        ::sigaction(signalNumber, nullptr, &previous);
        // A signal the starting process told us to ignore (nohup) stays ignored.
        if (previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

CooperativeTermination::CooperativeTermination() { cooperativeScopes.fetch_add(1); }

CooperativeTermination::~CooperativeTermination() {
    if (cooperativeScopes.fetch_sub(1) == 1 && installed.load()) ReRaiseTerminationSignal();
}

int PendingTerminationSignal() { return pendingSignal.load(); }

int DismissPendingTerminationSignal() { return pendingSignal.exchange(0); }

void ReRaiseTerminationSignal() {
    const int signalNumber = pendingSignal.load();
    if (signalNumber == 0) return;
    RemoveNamedTemporaries();
    DieBy(signalNumber);
}

namespace detail {

int RegisterTemporary(int directoryFd, const char* name) {
    const std::size_t length = std::strlen(name);
    if (length >= sizeof TemporaryEntry::name) return -1;
    for (int i = 0; i < kTemporaryEntries; ++i) {
        int expected = kFree;
        if (!temporaries[i].state.compare_exchange_strong(expected, kFilling)) continue;
        temporaries[i].directoryFd = directoryFd;
        std::memcpy(temporaries[i].name, name, length + 1);
        temporaries[i].state.store(kArmed);
        return i;
    }
    return -1;
}

void UnregisterTemporary(int entry) {
    if (entry >= 0 && entry < kTemporaryEntries) temporaries[entry].state.store(kFree);
}

}  // namespace detail

}  // namespace vexlo::file
