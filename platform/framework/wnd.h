// Windows and controls. A CWnd is the framework's object for one Qt widget;
// its window handle is that widget. Messages reach a CWnd through WindowProc,
// which looks them up in the message map and otherwise runs the default
// handling of the window's kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/cstring.h"
#include "platform/framework/message_map.h"

class QWidget;
class QComboBox;
class QPainter;
class CMenu;

namespace vexlo::fw {
// What a message box says beneath its message: `informative` stays in view
// under it, `details` is hidden until the user asks for it (「詳細を表示...」).
// "" shows none.
struct BoxNotes {
    std::string informative;
    std::string details;
};
}  // namespace vexlo::fw

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    [[nodiscard]] HWND GetSafeHwnd() const { return m_hWnd; }
    [[nodiscard]] QWidget* Widget() const;
    // The CWnd attached to `hwnd`, or null when none is.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Attaches this object to the widget of `hwnd`, which must have none yet.
    // Returns FALSE when it already has one.
    BOOL Attach(HWND hwnd);
    // Lets go of the widget; returns its handle.
    HWND Detach();

    // Runs `message` through this window's message map and default handling.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // TRUE when the key message was handled and must not reach its control.
    virtual BOOL PreTranslateMessage(MSG* message);

    void SetWindowText(LPCSTR text);
    [[nodiscard]] CString GetWindowText() const;
    // Gives the keyboard focus to this window; returns the window that had it.
    CWnd* SetFocus();
    [[nodiscard]] static CWnd* GetFocus();
    BOOL EnableWindow(BOOL enable);
    [[nodiscard]] BOOL IsIconic() const;
    [[nodiscard]] BOOL IsWindowVisible() const;
    void GetClientRect(LPRECT rect) const;
    HICON SetIcon(HICON icon, BOOL bigIcon);
    // Selects characters first..last-1 of an edit control (-1: to the end).
    void SetSel(int first, int last);

    // A modal message box owned by this window; a null caption is the
    // application's name. Returns the id of the button pressed.
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);
    // The same with notes beneath the message.
    int MessageBox(LPCSTR text, LPCSTR caption, UINT type, const vexlo::fw::BoxNotes& notes);

    // Lets files from the desktop be dropped on this top-level window: each
    // drop of local files or folders reaches it as WM_DROPFILES. Edit controls never take
    // drops themselves, so a drop on one reaches its dialog too.
    void DragAcceptFiles(BOOL accept = TRUE);

    // The window's system menu (the framework keeps one for every top-level
    // window with WS_SYSMENU: Close, then what the program appends). With
    // `revert` TRUE the menu returns to that first state and null is returned.
    virtual CMenu* GetSystemMenu(BOOL revert);

protected:
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Default handlers that message maps of derived classes call.
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();

    friend class FrameworkAccess;
};

namespace vexlo::fw {
// The window handle of a Qt widget (for owners of boxes and help windows).
inline HWND HandleOf(QWidget* widget) { return reinterpret_cast<HWND>(widget); }
}  // namespace vexlo::fw

// A drop-down list. Rows keep the order they were added in (no sorting).
class CComboBox : public CWnd {
public:
    // Appends a row; returns its index, or CB_ERR when there is no control.
    int AddString(LPCSTR text);
    // Selects row `index`; an index outside the list leaves no row selected and
    // returns CB_ERR, otherwise the index.
    int SetCurSel(int index);
    // The selected row, or CB_ERR (-1) when none is.
    [[nodiscard]] int GetCurSel() const;
    [[nodiscard]] int GetCount() const;
    [[nodiscard]] CString GetLBText(int index) const;

private:
    [[nodiscard]] QComboBox* Combo() const;
};

// A menu as a list of items; the framework shows it when it is opened.
class CMenu {
public:
    struct Item {
        UINT flags = MF_STRING;  // MF_STRING or MF_SEPARATOR
        UINT id = 0;
        std::string text;  // '&' marks the mnemonic; '\t' starts the key name
    };

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
    [[nodiscard]] int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    [[nodiscard]] const std::vector<Item>& Items() const { return items_; }
    void RemoveAll() { items_.clear(); }

private:
    std::vector<Item> items_;
};

// A drop of files (WM_DROPFILES). With `index` 0xFFFFFFFF, the number of
// files; otherwise the length of file `index`'s full path, which is copied
// into `buffer` (cut to `size` - 1 characters and terminated) when there is
// one. 0 for an index beyond the last file.
UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size);
// Where the files were dropped, in the client coordinates of the window that
// took them. FALSE: the point lies outside its client area.
BOOL DragQueryPoint(HDROP drop, POINT* point);
// The handler is done with the drop.
void DragFinish(HDROP drop);

// The painter of one WM_PAINT handler.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    [[nodiscard]] HDC GetSafeHdc() const;
    BOOL DrawIcon(int x, int y, HICON icon);

private:
    DeviceContextObject* context_;
};
