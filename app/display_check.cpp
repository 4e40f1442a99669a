#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vexlo::app {

namespace {

const char* Value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// Whether a server listens on the local socket `path` (with a leading '\0',
// Linux's abstract namespace).
bool LocalSocketAccepts(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // nothing can be told: Qt finds out
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
    ::close(fd);
    return accepted;
}

// Whether the X display named by DISPLAY may be reached. A local display
// (":0", "unix:0.0") is tried at its socket; one on another host is taken as
// reachable (the X server decides); a name that is no display is not.
bool XDisplayReachable(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view host = name.substr(0, colon);
    std::string_view number = name.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(c) != 0; }))
        return false;
    if (!host.empty() && host != "unix") {
        // A socket path (some systems put one in DISPLAY) or another host.
        return host.front() != '/' ||
               LocalSocketAccepts(std::string(host) + ":" + std::string(number));
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    return LocalSocketAccepts(std::string(1, '\0') + socket) || LocalSocketAccepts(socket);
}

// Whether the Wayland compositor named by WAYLAND_DISPLAY (a name in the
// runtime folder, or a path) may be reached.
bool WaylandDisplayReachable(std::string_view name) {
    if (name.front() == '/') return LocalSocketAccepts(std::string(name));
    const char* runtime = Value("XDG_RUNTIME_DIR");
    return runtime != nullptr && LocalSocketAccepts(std::string(runtime) + "/" + std::string(name));
}

struct Platforms {
    bool x11 = false;
    bool wayland = false;
    bool other = false;  // offscreen, minimal, vnc, eglfs, linuxfb...
};

// QT_QPA_PLATFORM is a list of platforms tried in order ("wayland;xcb"),
// each with options after a colon ("xcb:nograb"). Unset, Qt takes X11, or
// Wayland in a Wayland session.
Platforms AskedPlatforms() {
    Platforms asked;
    std::string_view rest(Value("QT_QPA_PLATFORM") ? Value("QT_QPA_PLATFORM") : "");
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        entry = entry.substr(0, entry.find(':'));
        if (entry.empty()) continue;
        if (entry == "xcb") {
            asked.x11 = true;
        } else if (entry.starts_with("wayland")) {
            asked.wayland = true;
        } else {
            asked.other = true;
        }
    }
    if (!asked.x11 && !asked.wayland && !asked.other) asked.x11 = asked.wayland = true;
    return asked;
}

}  // namespace

bool PlatformNeedsDisplay() { return !AskedPlatforms().other; }

std::optional<std::string> MissingDisplayReason() {
    const Platforms asked = AskedPlatforms();
    if (asked.other) return std::nullopt;
    bool named = false;
    if (asked.x11) {
        if (const char* display = Value("DISPLAY")) {
            if (XDisplayReachable(display)) return std::nullopt;
            named = true;
        }
    }
    if (asked.wayland) {
        if (Value("WAYLAND_SOCKET")) return std::nullopt;  // a connection handed down
        if (const char* display = Value("WAYLAND_DISPLAY")) {
            if (WaylandDisplayReachable(display)) return std::nullopt;
            named = true;
        } else if (WaylandDisplayReachable("wayland-0")) {
            return std::nullopt;  // a client without WAYLAND_DISPLAY connects there
        }
    }
    if (named) return UnreachableDisplayReason();
    if (asked.x11 && asked.wayland) return std::string("DISPLAY and WAYLAND_DISPLAY are not set");
    return std::string(asked.x11 ? "DISPLAY is not set" : "WAYLAND_DISPLAY is not set");
}

std::string UnreachableDisplayReason() {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = Value(name))
            named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
    }
    return named.empty() ? std::string("cannot connect to a display")
                         : "cannot connect to the display " + named;
}

std::string NoDisplayLine(const std::string& program, const std::string& reason,
                          const std::string& command) {
    return program + ": no display found (" + reason +
           "): start it in a desktop session, or under a virtual X server: xvfb-run " + command;
}

}  // namespace vexlo::app
