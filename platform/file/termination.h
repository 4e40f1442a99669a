// What SIGINT, SIGTERM and SIGHUP do to a program that writes files.
//
// While cooperative work is under way (a CooperativeTermination scope is
// alive: an AtomicFile being written, or an extraction the front end wraps in
// one), the first of these signals only asks all work to stop
// (RequestCancelOfAllWork): the loops notice within a fraction of a second,
// fail, and remove what they had begun. When the outermost scope ends, the
// process ends by that signal, so a shell sees the status 128 + n (130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP). A signal that comes while no such
// work runs, and a second signal at any time, ends the process at once by
// the signal, after removing any named temporary files of atomic files that
// are being written (O_TMPFILE temporaries need no removal: they have no name
// until they are complete).
#pragma once

namespace vexlo::file {

// Installs the handlers (with SA_RESTART, so interrupted system calls go on).
// Call once, early in main, before any thread is started. Calling it again
// does nothing.
//
// Why SA_RESTART stays: a signal interrupts a system call only on the one
// thread the kernel hands it to, mostly the main thread, while the write that
// waits for a reader may run on any (the dialog's worker, the tool's jobs);
// and without it every library in the process (the C library's stdio, Qt,
// the codecs' threads) would meet EINTR where it does not expect one. Writes
// that can wait for a reader wait in poll() with a short timeout instead and
// look at the cancel between waits (cancellable_write.h); a regular file's
// write, which the kernel lets only a fatal signal interrupt, is bounded by
// its size.
void InstallTerminationHandling();

// Marks cooperative work for its lifetime; scopes nest, on any thread. Without
// InstallTerminationHandling a scope does nothing.
class CooperativeTermination {
public:
    CooperativeTermination();
    // The outermost scope's end raises a termination signal received during
    // the scope again (see ReRaiseTerminationSignal); it then does not return.
    ~CooperativeTermination();
    CooperativeTermination(const CooperativeTermination&) = delete;
    CooperativeTermination& operator=(const CooperativeTermination&) = delete;
};

// The termination signal received and not yet acted on, or 0.
[[nodiscard]] int PendingTerminationSignal();

// Forgets the signal received during cooperative work, for a caller whose
// work was complete before the signal could stop it (its file had already
// taken its place): the process then ends as it would have without the
// signal. Returns the signal forgotten, or 0.
int DismissPendingTerminationSignal();

// When a termination signal was received: restores its default action and
// raises it, so the process ends as killed by it. Returns when none was
// received. For the end of main, so that a signal that stopped the work
// gives the exit status a signal gives.
void ReRaiseTerminationSignal();

namespace detail {

// The list of named temporary files that a second signal removes, kept by
// AtomicFile. Registering copies `name` (at most 31 bytes, no '/') and keeps
// `directoryFd`, which must stay open until the entry is removed; it returns
// the entry's number, or -1 when the list is full or the name too long (the
// file is then not removed by a signal). Both calls are lock-free.
int RegisterTemporary(int directoryFd, const char* name);
void UnregisterTemporary(int entry);

}  // namespace detail

}  // namespace vexlo::file
