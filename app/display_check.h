// Whether the dialog program can have a window at all, told before Qt is
// started: Qt's own answer to a missing display is an abort with advice
// ("reinstalling the application may fix this problem") and a core dump.
// Plain C++ (the environment only), so that the launcher, which has no Qt,
// asks the same question before it changes any setting.
#pragma once

#include <optional>
#include <string>

namespace vexlo::app {

// Why no display can be reached, judged before Qt starts from what Qt reads
// (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, WAYLAND_SOCKET): "DISPLAY and
// WAYLAND_DISPLAY are not set", "cannot connect to the display DISPLAY=:5".
// A local display named is tried at its socket; one on another host counts
// as there. Nothing when a display may be there, or when QT_QPA_PLATFORM
// names a platform that needs none (offscreen, vnc, eglfs and the others):
// Qt itself then decides.
[[nodiscard]] std::optional<std::string> MissingDisplayReason();

// Whether the platform Qt is asked for needs a display: QT_QPA_PLATFORM unset
// or naming only xcb and Wayland platforms.
[[nodiscard]] bool PlatformNeedsDisplay();

// What a display that is named but cannot be reached is told as:
// "cannot connect to the display DISPLAY=:5".
[[nodiscard]] std::string UnreachableDisplayReason();

// The one line a program prints when it finds no display, with how to get
// one; `command` is what to run under xvfb-run ("Vexlo", "vexlo-open FILE"):
//   Vexlo: no display found (DISPLAY and WAYLAND_DISPLAY are not set): start
//   it in a desktop session, or under a virtual X server: xvfb-run Vexlo
[[nodiscard]] std::string NoDisplayLine(const std::string& program, const std::string& reason,
                                        const std::string& command);

}  // namespace vexlo::app
