// The system's open and save dialogs for one file.
#pragma once

#include <string>
#include <vector>

#include "platform/framework/cstring.h"
#include "platform/framework/wnd.h"

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

namespace vexlo::fw {

struct FileFilter {
    std::string description;            // "AVIﾌｧｲﾙ(*.avi)"
    std::vector<std::string> patterns;  // {"*.avi"}
};

// "desc|pattern;pattern|desc|pattern||" into its entries; a pair cut short
// ends the list.
[[nodiscard]] std::vector<FileFilter> ParseFileFilter(std::string_view filter);
// Whether `fileName` matches `pattern` ('*' and '?'), ignoring the case of
// ASCII letters, as the system's file dialogs do: "*.avi" matches "CLIP.AVI".
[[nodiscard]] bool FilterPatternMatches(std::string_view pattern, std::string_view fileName);

}  // namespace vexlo::fw

class CFileDialog {
public:
    // A null parent: the dialog is owned by the active dialog of the program.
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                CWnd* parent = nullptr);

    // IDOK when a file was chosen, IDCANCEL when the dialog was cancelled.
    INT_PTR DoModal();
    // The chosen file's full path after IDOK; empty before.
    [[nodiscard]] CString GetPathName() const { return pathName_; }

private:
    bool open_;
    std::string defaultExtension_;
    std::string fileName_;
    DWORD flags_;
    std::vector<vexlo::fw::FileFilter> filters_;
    CWnd* parent_;
    CString pathName_;
};
