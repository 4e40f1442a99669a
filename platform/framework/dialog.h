// Dialogs built from templates, their modal run and the data exchange between
// controls and members.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/framework/resources.h"
#include "platform/framework/wnd.h"

class CDataExchange;
namespace vexlo::fw {
class WindowSlot;
}

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    UINT m_nIDHelp;  // the template id: help context 0x20000 + this

    // Creates the window from the template, runs it until EndDialog and
    // destroys it (WM_DESTROY, so OnDestroy, while the controls exist).
    // Returns EndDialog's result, or -1 when the template is missing or the
    // window cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    // Runs DoDataExchange: saveAndValidate TRUE takes the controls into the
    // members. Returns FALSE when a field failed, after which no later field of
    // the exchange was touched.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The control with `id`: its attached object, or a framework object for it.
    // Null when the dialog has no such control.
    CWnd* GetDlgItem(int id);

    // The dialog's own key handling: Enter presses the focused push button or
    // runs the default button's command (IDOK without one), Esc runs IDCANCEL,
    // Alt+F4 is SC_CLOSE, Alt+Space, Shift+F10 and the Menu key open the system
    // menu, F1 asks for help.
    BOOL PreTranslateMessage(MSG* message) override;

    // The system menu at `globalX`, `globalY` (screen pixels); the item chosen
    // comes back as WM_SYSCOMMAND.
    void TrackSystemMenu(int globalX, int globalY);
    // The control under `point` (client coordinates), or this dialog itself
    // when the point is on no control with an id; null outside the client
    // area.
    CWnd* ChildWindowFromPoint(POINT point);
    // Dialog units to pixels with this dialog's font.
    void MapDialogRect(LPRECT rect) const;

    CMenu* GetSystemMenu(BOOL revert) override;
    BOOL OnCmdMsg(UINT id, UINT code) override;

protected:
    // WM_INITDIALOG: TRUE lets the framework put the focus on the first control
    // with a tab stop. The framework's version runs UpdateData(FALSE).
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* exchange);
    virtual void OnOK();
    virtual void OnCancel();

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

private:
    friend class DialogWindow;
    friend class FrameworkAccess;

    BOOL CreateFromTemplate(const vexlo::fw::DialogTemplate& dialogTemplate, CWnd* owner);
    void DestroyDialogWindow();
    void OnDefaultOK() { OnOK(); }
    void OnDefaultCancel() { OnCancel(); }

    struct ControlRecord {
        int id;
        QWidget* widget;
        vexlo::fw::ControlClass kind;
        DWORD style;
        DWORD exStyle;
    };
    const ControlRecord* FindControl(int id) const;
    void FocusFirstTabStop();
    void PlaceWindow(CWnd* owner);

    UINT templateId_;
    std::vector<ControlRecord> controls_;
    CWnd* parent_;
    int modalResult_ = 0;
    bool ending_ = false;
    int baseUnitX_ = 0;
    int baseUnitY_ = 0;
    std::map<int, std::unique_ptr<CWnd>> controlObjects_;  // for GetDlgItem
    CMenu systemMenu_;
    bool systemMenuMade_ = false;
    // A dialog without owner is a window of the program of its own: its place
    // among the program's windows open at once.
    std::unique_ptr<vexlo::fw::WindowSlot> windowSlot_;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The control with `id` (null when there is none); remembered as the one
    // that Fail acts on.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Marks the exchange failed; an edit control prepared last gets the focus
    // and has its whole text selected. Every later DDX_ call does nothing.
    void Fail();
    [[nodiscard]] bool Failed() const { return failed_; }

private:
    bool failed_ = false;
    HWND lastControl_ = nullptr;
    bool lastWasEdit_ = false;
};

// Attaches `control` to dialog control `id` at the first exchange (either
// direction); later exchanges leave it alone.
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);
// Text: the field's whole text in, the member's text out.
void DDX_Text(CDataExchange* exchange, int id, CString& value);
// Integer: taking in reads the first 31 characters of the field, a signed
// decimal number with blanks or tabs before and after it, clamped to the 32-bit
// range; a value of zero must start with the digit 0. Anything else shows the
// framework's "整数を入力してください。" and fails the exchange, the member
// keeping its value. Pushing out writes the member in decimal.
void DDX_Text(CDataExchange* exchange, int id, int& value);

namespace vexlo::fw {
// The integer rule of DDX_Text on a field's text (UTF-8); nothing when it is
// rejected.
[[nodiscard]] std::optional<std::int32_t> ParseDialogInteger(std::string_view fieldText);
}  // namespace vexlo::fw
