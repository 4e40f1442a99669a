// What a screen reader learns of the dialogs over the accessibility bus. The
// framework names each edit field and drop-down list by the label that
// stands above it (the label is its buddy: its mnemonic moves the focus
// there), and gives a picture its text as a text alternative. A drop-down
// list is read by its name and its current row, as an edit field is.
#pragma once

#include <string_view>

#include "platform/framework/wnd.h"

namespace vexlo::fw {

// Makes drop-down lists report their label as their name (Qt's own reports
// the current row as the name on Linux). Called once, by the application
// object.
void InstallAccessibleControls();

// The description a screen reader gives of `window` after its name: what the
// window is for. Nothing when `window` has no window yet.
void SetAccessibleDescription(CWnd& window, std::string_view description);

}  // namespace vexlo::fw
