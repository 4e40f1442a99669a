// The help viewer: a small window that shows one topic of a help file. A help
// file is UTF-8 text of topics, each introduced by a line "[0x20066]" with its
// context number; the lines up to the next topic are shown as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/afx_types.h"

// Shows topic `data` of `helpFile` (command HELP_CONTEXT) in the help window,
// owned by `owner`'s dialog. Returns FALSE, showing nothing, when the file
// cannot be read. When the file is not at `helpFile`, the viewer looks for a
// file of that name in ../share/vexlo/ beside the executable, where the
// program is installed. A file without the topic shows its first one.
BOOL WinHelpA(HWND owner, LPCSTR helpFile, UINT command, DWORD_PTR data);

namespace vexlo::fw {
// The text of topic `context` in a help file's text; nothing when absent.
[[nodiscard]] std::optional<std::string> FindHelpTopic(std::string_view helpText, DWORD context);
}  // namespace vexlo::fw
