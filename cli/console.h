// Standard output and standard error of the tool, shared by the threads of a
// batch and the progress line. Every message is one whole line; a progress
// line on a terminal is taken away before a message and drawn again after it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vexlo::cli {

class Console {
public:
    // `showProgress`: standard error is a terminal and the user did not ask
    // for quiet.
    explicit Console(bool showProgress) : showProgress_(showProgress) {}

    [[nodiscard]] bool ShowsProgress() const { return showProgress_; }

    // "vexlo-extract: <text>" on standard error.
    void Error(std::string_view text);
    // One line on standard output.
    void Out(std::string_view text);
    // Replaces the progress line (no newline); nothing unless ShowsProgress().
    void Progress(std::string_view line);
    // Ends the progress line: kept with a newline, or taken away.
    void EndProgress(bool keep);

private:
    void ClearProgressLocked();
    void RedrawProgressLocked();

    std::mutex mutex_;
    const bool showProgress_;
    std::string progressLine_;
    bool progressDrawn_ = false;
};

// The errno of the first failed write of a Console line to standard output,
// 0 when there was none (stdio keeps only the error flag).
[[nodiscard]] int FirstStdoutWriteError();

}  // namespace vexlo::cli
