// What the framework's parts share with each other and nobody else.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <chrono>
#include <string>
#include <vector>

#include "platform/framework/dialog.h"

class QPainter;
class QPaintEvent;

struct IconObject {
    QIcon icon;
};

struct DeviceContextObject {
    QPainter* painter = nullptr;
};

struct DropObject {
    std::vector<std::string> paths;
    POINT point;
    bool inClientArea = true;
};

// Reaches the protected parts of the framework's classes from its own code.
class FrameworkAccess {
public:
    static LRESULT DefWindowProc(CWnd& window, UINT message, WPARAM wParam, LPARAM lParam) {
        return window.DefWindowProc(message, wParam, lParam);
    }
    static bool Ending(const CDialog& dialog) { return dialog.ending_; }
    static void SetHandle(CWnd& window, HWND handle) { window.m_hWnd = handle; }
};

// The window of one dialog. Every event that the dialog's code handles is
// turned into the message it stands for and sent through the dialog's map.
class DialogWindow : public QDialog {
public:
    DialogWindow(CDialog& dialog, QWidget* parent, Qt::WindowFlags flags);

    CDialog& Dialog() const { return dialog_; }
    // The framework's painting of the window (WM_PAINT's default handling).
    void DefaultPaint();

    void reject() override {}
    void accept() override {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CDialog& dialog_;
    QPaintEvent* currentPaint_ = nullptr;
};

namespace vexlo::fw::detail {

inline QWidget* WidgetFromHandle(HWND handle) { return reinterpret_cast<QWidget*>(handle); }
inline HWND HandleFromWidget(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// The dialog whose window `window` is, or null.
CDialog* DialogForWindow(QWidget* window);
void RegisterDialogWindow(QWidget* window, CDialog* dialog);
void UnregisterDialogWindow(QWidget* window);

// Dialogs in their modal run, innermost last.
std::vector<CDialog*>& ModalStack();
// The innermost dialog in its modal run, or null.
CDialog* ActiveDialog();
// The widget that a box or file dialog without an explicit owner belongs to.
QWidget* DefaultOwnerWidget();

// The local files and folders that a drop carries (a text/uri-list of file
// URLs on this machine), or nothing when it carries anything else too: remote
// URLs, plain text. What a folder is good for is the dialog's to decide.
std::vector<std::string> DroppedLocalFiles(const class QMimeData& data);

// The key message for a Qt key press; false for keys the filters never see
// (key_translation.cpp).
bool KeyMessageFromEvent(const class QKeyEvent& event, QWidget* target, MSG& message);

// True on the thread that runs the windows (or before Qt's application
// object exists).
bool OnUiThread();
// Keys, clicks, the wheel, drops, touches and close requests: what a window
// that must not be answered yet turns away.
bool IsUserInput(QEvent::Type type);
// True when `event` is user input (a key, a click, a drop, a close request)
// for a window that is waiting for work off the UI thread: it must not be
// delivered. A close request is also marked refused.
bool SwallowBlockedInput(QObject* receiver, QEvent* event);

// The application's name for captions ("" before any application exists).
std::string ApplicationCaption();

// The box that comes next follows a progress window that has just left the
// screen: it ignores input at first (SetBoxInputGuard). GuardNextBox marks
// it; TakeBoxGuard is true once after that, for the box that asks; user input
// that reaches a dialog's window first drops the mark (DropBoxGuard).
void GuardNextBox();
[[nodiscard]] bool TakeBoxGuard();
void DropBoxGuard();
[[nodiscard]] std::chrono::milliseconds BoxInputGuard();

// While one lives, no progress window is on screen: a box that the work asks
// for stands alone. A window taken off the screen marks the box as following
// it (GuardNextBox), and comes back only its design's showAfter after the
// last such scope ended.
class ProgressWindowsAside {
public:
    ProgressWindowsAside();
    ~ProgressWindowsAside();
    ProgressWindowsAside(const ProgressWindowsAside&) = delete;
    ProgressWindowsAside& operator=(const ProgressWindowsAside&) = delete;
};

}  // namespace vexlo::fw::detail
