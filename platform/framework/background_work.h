// Long work off the user-interface thread. The work runs on a thread of its
// own while this thread goes on handling events, so that windows repaint and
// the window manager gets its answers; the owner's window takes no input
// meanwhile. The work never touches a window: the message boxes it asks for
// (MessageBoxA) are shown from this thread while it waits for the answer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/work_monitor.h"
#include "platform/framework/wnd.h"

namespace vexlo::fw {

// Runs `work` on a worker thread and returns once it has returned. Until then
// the window of `owner` and its controls take no keys, clicks, drops or close
// requests. Anything `work` leaves in thread-local state (the platform's last
// error and warnings) stays on the worker: `work` itself must take it.
void RunWorkOffUiThread(CWnd& owner, const std::function<void()>& work);

// Where the work stands, as its progress window shows it.
struct WorkProgress {
    double fraction = 0;  // of the whole work, 0 to 1
    std::string phase;    // what is being done, in words
};

// What the progress window of a piece of work shows. The functions are called
// on the UI thread, at every poll of the monitor.
struct ProgressWindowDesign {
    std::string caption;
    std::string cancelText;      // the button
    std::string cancellingText;  // in place of the phase once cancel was asked
    // In place of the phase once the result is taking its place
    // (WorkMonitor::Snapshot::committing): there is no cancel any more.
    std::string finishingText;
    // In place of finishingText while the commit has begun before the result
    // was complete (Writing, done below total): a file written in place has
    // lost its old content with its first byte, so there is no cancel while
    // the rest is written. Empty: finishingText throughout.
    std::string rewritingText;
    // Work that ends sooner shows no window at all.
    std::chrono::milliseconds showAfter{500};
    std::chrono::milliseconds pollEvery{100};
    std::function<WorkProgress(const WorkMonitor::Snapshot&)> describe;
    // The time line: the time elapsed, and the time left when it can be told.
    std::function<std::string(std::chrono::seconds elapsed,
                              std::optional<std::chrono::seconds> left)>
        timeText;
};

// RunWorkOffUiThread with a progress window: once the work has run for
// `design.showAfter`, a window owned by `owner` shows `monitor`'s progress,
// polled every `design.pollEvery`. Its cancel button, Esc and its close
// button call monitor.Cancel(); the window stays until the work has returned.
// Once the monitor refuses the cancel, or reports its commit, the window
// shows `design.finishingText` and offers no cancel. Message boxes the work
// asks for are shown without the window under them (it comes back, if the
// work goes on, `design.showAfter` later); those it asks for after a cancel
// request are not shown (they are answered IDOK): the user asked for nothing
// more.
void RunWorkOffUiThread(CWnd& owner, WorkMonitor& monitor, const ProgressWindowDesign& design,
                        const std::function<void()>& work);

// A message box shown right after a progress window left the screen (the
// result of the work, or a box the work asks for) ignores the user's keys and
// clicks for its first `guard` (500 ms unless changed): they were meant for
// the progress window. It also ignores repeated keys of a key held down, all
// its life. Returns the guard it replaces. For tests.
std::chrono::milliseconds SetBoxInputGuard(std::chrono::milliseconds guard);

// The next message box shown ignores the user's first input in the same way,
// whether or not a progress window was on the screen: for a box that comes at
// a moment the user did not choose (the result of work that ended before its
// window showed, a refusal right after a confirmation), which keys already on
// their way must not answer unseen.
void GuardNextMessageBox();

// The progress window of the innermost work in progress, or null while none
// is shown. For tests.
[[nodiscard]] QWidget* CurrentProgressWindow();

}  // namespace vexlo::fw
