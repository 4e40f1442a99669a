// Message boxes. A box shows its text with its caption and buttons and returns
// only when the user has dismissed it, with the button pressed.
//
// How a box reaches the user depends on the program: the dialog program
// installs a handler that shows a real modal box; without one the caption and
// text go to standard error and the call returns IDOK at once (IDYES for a
// question). Tests install a handler that records and answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_types.h"

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONWARNING = 0x0030;  // the exclamation-mark icon
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace vexlo {

using MessageBoxHandler =
    std::function<int(HWND owner, std::string_view text, std::string_view caption, UINT type)>;

// Installs the handler used by MessageBoxA and returns the one it replaces
// (empty for the standard-error default).
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// While alive, keeps "caption: text" of every box asked for on the calling
// thread, in order, in `boxes`; the boxes are shown as usual. Records nest:
// the innermost one keeps the boxes.
class ScopedMessageBoxRecord {
public:
    explicit ScopedMessageBoxRecord(std::vector<std::string>& boxes);
    ~ScopedMessageBoxRecord();
    ScopedMessageBoxRecord(const ScopedMessageBoxRecord&) = delete;
    ScopedMessageBoxRecord& operator=(const ScopedMessageBoxRecord&) = delete;

private:
    std::vector<std::string>* previous_;
};

}  // namespace vexlo
