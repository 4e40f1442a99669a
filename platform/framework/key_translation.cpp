// Qt's key presses as the key messages that the dialogs' filters see, and the
// dialog's own key handling.
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/framework/framework_internal.h"

using vexlo::fw::ControlClass;
using vexlo::fw::detail::HandleFromWidget;

namespace vexlo::fw::detail {

// Turns Qt key presses into Windows-style key messages and gives a dialog its standard reactions
// to them. KeyMessageFromEvent fills in the key code, the modifiers and the choice between
// ordinary and system key; PreTranslateMessage decides by exactly these fields, so a change to one
// function has to be matched in the other. The reactions are mostly sent on as WM_COMMAND or
// WM_SYSCOMMAND, so that the dialog's own handlers decide what happens. A key without a mapping
// returns false and leaves the message untouched.
bool KeyMessageFromEvent(const QKeyEvent& event, QWidget* target, MSG& message) {
    const int key = event.key();
    WPARAM virtualKey = 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        virtualKey = VK_RETURN;
    } else if (key == Qt::Key_Escape) {
        virtualKey = VK_ESCAPE;
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Relies on both sets of function keys being consecutive: Key_F10 is nine past Key_F1 and
        // so becomes VK_F10.
        virtualKey = VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
    } else if (key == Qt::Key_Space) {
        virtualKey = VK_SPACE;
    } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Qt reports Shift+Tab as Key_Backtab. Both become VK_TAB, and the direction is left to
        // the Shift bit in the modifiers.
        virtualKey = VK_TAB;
    } else if (key == Qt::Key_Backspace) {
        virtualKey = VK_BACK;
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Letters get their upper-case code whether or not Shift is held: Key_C is 'A' + 2, which
        // is 'C'.
        virtualKey = static_cast<WPARAM>('A' + (key - Qt::Key_A));
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        virtualKey = static_cast<WPARAM>('0' + (key - Qt::Key_0));
    } else {
        switch (key) {
            case Qt::Key_Left:
                virtualKey = VK_LEFT;
                break;
            case Qt::Key_Up:
                virtualKey = VK_UP;
                break;
            case Qt::Key_Right:
                virtualKey = VK_RIGHT;
                break;
            case Qt::Key_Down:
                virtualKey = VK_DOWN;
                break;
            case Qt::Key_Home:
                virtualKey = VK_HOME;
                break;
            case Qt::Key_End:
                virtualKey = VK_END;
                break;
            case Qt::Key_PageUp:
                virtualKey = VK_PRIOR;
                break;
            case Qt::Key_PageDown:
                virtualKey = VK_NEXT;
                break;
            case Qt::Key_Insert:
                virtualKey = VK_INSERT;
                break;
            case Qt::Key_Delete:
                virtualKey = VK_DELETE;
                break;
            case Qt::Key_Menu:
                virtualKey = VK_APPS;
                break;
            default:
                break;
        }
    }
    if (virtualKey == 0) return false;
    const Qt::KeyboardModifiers held = event.modifiers();
    // The modifiers are stored before the message type is chosen, since that choice reads the Alt
    // bit.
    message.modifiers = (held & Qt::ShiftModifier ? MK_SHIFT : 0) |
                        (held & Qt::ControlModifier ? MK_CONTROL : 0) |
                        (held & Qt::AltModifier ? MK_ALT : 0);
    // Keys pressed with Alt, and F10, are system keys.
    message.message =
        (message.modifiers & MK_ALT) || virtualKey == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN;
    message.wParam = virtualKey;
    // Bit 30 marks a key that was already down, which lets a handler tell auto-repeat from a fresh
    // press.
    message.lParam = event.isAutoRepeat() ? (1 << 30) : 0;
    message.hwnd = HandleFromWidget(target);
    return true;
}

}  // namespace vexlo::fw::detail

// Returns TRUE once it has acted on the key and FALSE for keys it leaves alone, such as Tab, the
// arrows and F10 without modifiers.
BOOL CDialog::PreTranslateMessage(MSG* message) {
    // F1 and the Menu key require this; Return and Escape act with Shift or Ctrl held too. With
    // Alt, a key arrives as WM_SYSKEYDOWN and skips the switch below.
    const bool plain = (message->modifiers & (MK_SHIFT | MK_CONTROL | MK_ALT)) == 0;
    if (message->message == WM_KEYDOWN) {
        switch (message->wParam) {
            case VK_RETURN: {
                // A focused push button is pressed; otherwise the default
                // button's command runs, IDOK when there is none.
                QWidget* focus = QApplication::focusWidget();
                // The cast gives null when nothing or something other than a push button has the
                // focus. The window test keeps a button of another window from being pressed.
                if (auto* button = qobject_cast<QPushButton*>(focus);
                    button && button->window() == Widget() && button->isEnabled()) {
                    button->click();
                    return TRUE;
                }
                int defaultId = IDOK;
                for (const ControlRecord& record : controls_) {
                    // The style also carries other bits, so the button type is masked out before
                    // comparing. The first match in the order of controls_ wins.
                    if (record.kind == ControlClass::Button &&
                        (record.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                        defaultId = record.id;
                        break;
                    }
                }
                // The low word carries the control's id and the high word the notification, so the
                // handler sees the same command as for a click.
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(defaultId), BN_CLICKED), 0);
                return TRUE;
            }
            case VK_ESCAPE:
                // DialogWindow overrides reject() to do nothing, so Qt's own Escape handling does
                // not close the dialog; the handler of IDCANCEL has to.
                SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                return TRUE;
            case VK_F1:
                if (!plain) return FALSE;
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
                return TRUE;
            case VK_APPS:
                // The Menu key opens the window's menu, as it opens a context
                // menu elsewhere: on a desktop, Alt+Space belongs to the
                // window manager.
                if (!plain) return FALSE;
                // The last argument passes on which key asked for the menu; Alt+Space and
                // Shift+F10 below send the same command with their own codes.
                SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_APPS);
                return TRUE;
            default:
                return FALSE;
        }
    }
    // Only Alt is tested here, so Alt+F4 and Alt+Space also work with Shift or Ctrl held.
    if (message->message == WM_SYSKEYDOWN && (message->modifiers & MK_ALT)) {
        if (message->wParam == VK_F4) {
            // Sent as a system command, so closing by key goes through the dialog's message
            // handling.
            SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            return TRUE;
        }
        if (message->wParam == VK_SPACE) {
            SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
            return TRUE;
        }
    }
    // Shift+F10, the other key of context menus.
    if (message->message == WM_SYSKEYDOWN && message->wParam == VK_F10 &&
        (message->modifiers & (MK_SHIFT | MK_CONTROL | MK_ALT)) == MK_SHIFT) {
        // Shift has to be the sole modifier. The key comes as WM_SYSKEYDOWN without Alt because
        // KeyMessageFromEvent makes F10 a system key in every case.
        SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_F10);
        return TRUE;
    }
    return FALSE;
}
