/*
 * Prints whole message lines and keeps a progress line redrawn below them. Each public call that
 * writes takes the mutex before it uses the Locked helpers, which share the stored line and the
 * flag telling whether it is on screen.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace vexlo::cli {

namespace {
constexpr char kClearLine[] = "\r\033[K";

// A line wider than the terminal would wrap, and the carriage return would
// then redraw only its last part: the line is cut to the width instead.
std::size_t TerminalColumns() {
    struct winsize size {};
    // Zero stands for an unknown width; RedrawProgressLocked then cuts nothing.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 0;
    return size.ws_col;
}

}  // namespace

void Console::ClearProgressLocked() {
    if (!progressDrawn_) return;
    std::fputs(kClearLine, stderr);
    progressDrawn_ = false;
}

void Console::RedrawProgressLocked() {
    if (!showProgress_ || progressLine_.empty()) return;
    const std::size_t columns = TerminalColumns();
    // The last column stays free: at 80 columns, a line of 80 bytes or more is cut to 79. Bytes
    // are counted, not characters.
    const int shown = columns > 1 && progressLine_.size() >= columns
                          ? static_cast<int>(columns - 1)
                          : static_cast<int>(progressLine_.size());
    std::fprintf(stderr, "%s%.*s", kClearLine, shown, progressLine_.c_str());
    std::fflush(stderr);
    progressDrawn_ = true;
}

void Console::Error(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    std::fprintf(stderr, "vexlo-extract: %.*s\n", static_cast<int>(text.size()), text.data());
    RedrawProgressLocked();
}

void Console::Out(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    // Flushed before the progress line returns on the other stream, or the text could reach a
    // shared terminal after it.
    std::fflush(stdout);
    RedrawProgressLocked();
}

void Console::Progress(std::string_view line) {
    if (!showProgress_) return;
    std::lock_guard lock(mutex_);
    progressLine_.assign(line);
    RedrawProgressLocked();
}

void Console::EndProgress(bool keep) {
    if (!showProgress_) return;
    std::lock_guard lock(mutex_);
    if (keep && progressDrawn_) {
        std::fputc('\n', stderr);
        progressDrawn_ = false;
    } else {
        ClearProgressLocked();
    }
    // Emptied so that a later message does not draw the finished line again.
    progressLine_.clear();
    std::fflush(stderr);
}

}  // namespace vexlo::cli
