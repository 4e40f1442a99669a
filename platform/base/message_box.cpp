#include "platform/base/message_box.h"

#include <cstdio>
#include <utility>

namespace vexlo {
namespace {

MessageBoxHandler& CurrentHandler() {
    static MessageBoxHandler handler;
    return handler;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(CurrentHandler(), std::move(handler));
}

}  // namespace vexlo

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    const std::string_view textView = text ? text : "";
    const std::string_view captionView = caption ? caption : "";
    if (const auto& handler = vexlo::CurrentHandler()) {
        return handler(owner, textView, captionView, type);
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(captionView.size()), captionView.data(),
                 static_cast<int>(textView.size()), textView.data());
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}
