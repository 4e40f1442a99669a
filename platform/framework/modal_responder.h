// The framework's modal boxes, file dialogs, menus and help window run through
// here, so that a test can answer them without a display: a responder that is
// set answers instead of the real window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/afx_types.h"
#include "platform/framework/file_dialog.h"
#include "platform/framework/wnd.h"

namespace vexlo::fw {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0;
    BoxNotes notes;
    // The box follows a progress window and ignores input at first
    // (SetBoxInputGuard in background_work.h).
    bool inputGuarded = false;
};

struct FileDialogRequest {
    HWND owner = nullptr;
    bool open = true;
    std::string defaultExtension;
    std::string fileName;
    DWORD flags = 0;
    std::vector<FileFilter> filters;
};

struct MenuRequest {
    HWND owner = nullptr;
    std::vector<CMenu::Item> items;
};

struct ModalResponder {
    // The id of the button pressed.
    std::function<int(const MessageBoxRequest&)> messageBox;
    // The full path chosen, or nothing for a cancelled dialog.
    std::function<std::optional<std::string>(const FileDialogRequest&)> fileDialog;
    // The id of the item chosen, 0 when the menu was dismissed.
    std::function<UINT(const MenuRequest&)> menu;
    // TRUE when the help topic was shown.
    std::function<BOOL(const std::string& helpFile, DWORD context)> help;
};

// Installs `responder` (empty members keep the real windows); returns the one
// it replaces.
ModalResponder SetModalResponder(ModalResponder responder);
[[nodiscard]] const ModalResponder& CurrentModalResponder();

// A modal message box with exactly this text, caption and MB_ type, owned by
// `owner` (none: the box stands alone), centred over its owner (or the
// screen) and kept there when its details open. Yes/No boxes have
// "はい(&Y)" and "いいえ(&N)", Yes the default unless MB_DEFBUTTON2 makes
// it No; OK boxes "OK". Returns IDYES, IDNO or IDOK.
int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);
// The same for one of the framework's own messages: F1 in the box asks for
// help context `helpContext` (0: F1 does nothing).
int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type,
                   DWORD helpContext);
// The same with notes beneath the message; the details pane is made wide and
// tall enough for its text (up to a share of the screen). Any thread: off the
// UI thread the call waits while the UI thread shows the box, and no progress
// window is on screen meanwhile.
int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type,
                   DWORD helpContext, const BoxNotes& notes);

}  // namespace vexlo::fw
