// Long work off the user-interface thread. The work runs on a thread of its
// own while this thread goes on handling events, so that windows repaint and
// the window manager gets its answers; the owner's window takes no input
// meanwhile. The work never touches a window: the message boxes it asks for
// (MessageBoxA) are shown from this thread while it waits for the answer.
#pragma once

#include <functional>

#include "wnd.h"

namespace vexlo::fw {

// Runs `work` on a worker thread and returns once it has returned. Until then
// the window of `owner` and its controls take no keys, clicks, drops or close
// requests. Anything `work` leaves in thread-local state (the platform's last
// error and warnings) stays on the worker: `work` itself must take it.
void RunWorkOffUiThread(CWnd& owner, const std::function<void()>& work);

}  // namespace vexlo::fw
