/*
 * Each box first goes to the calling thread's record, if one is alive, then to the one handler
 * that all threads share, or to standard error.
 */
#include "platform/base/message_box.h"

#include <cstdio>
#include <utility>

namespace vexlo {
namespace {

MessageBoxHandler& CurrentHandler() {
    static MessageBoxHandler handler;
    return handler;
}

thread_local std::vector<std::string>* recordedBoxes = nullptr;

void RecordMessageBox(std::string_view caption, std::string_view text) {
    if (recordedBoxes) recordedBoxes->push_back(std::string(caption) + ": " + std::string(text));
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

ScopedMessageBoxRecord::ScopedMessageBoxRecord(std::vector<std::string>& boxes)
    : previous_(std::exchange(recordedBoxes, &boxes)) {}

// Puts back the outer record, or null, so nested records must end in reverse order of their start.
ScopedMessageBoxRecord::~ScopedMessageBoxRecord() { recordedBoxes = previous_; }

}  // namespace vexlo

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A string_view must not be built from a null pointer, so null counts as empty text.
    const std::string_view textView = text ? text : "";
    const std::string_view captionView = caption ? caption : "";
    vexlo::RecordMessageBox(captionView, textView);
    if (const auto& handler = vexlo::CurrentHandler()) {
        return handler(owner, textView, captionView, type);
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(captionView.size()), captionView.data(),
                 static_cast<int>(textView.size()), textView.data());
    // The mask drops the icon bits: 0x0034 (MB_YESNO with MB_ICONWARNING) gives 0x0004, hence
    // IDYES.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}
