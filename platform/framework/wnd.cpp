// CWnd and the controls over Qt widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/framework/framework_internal.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/win_app.h"
#include "platform/framework/wnd.h"

using vexlo::fw::detail::HandleFromWidget;
using vexlo::fw::detail::WidgetFromHandle;

namespace {

// Widgets and the framework objects attached to them.
std::unordered_map<QWidget*, CWnd*>& PermanentMap() {
    // Entries come from Attach and go with Detach. The map owns neither the widget nor the object,
    // so the two must be taken apart before either address is used again.
    static std::unordered_map<QWidget*, CWnd*> map;
    return map;
}

}  // namespace

// Detaching keeps the map from holding a pointer to a destroyed object. The widget itself is not
// deleted here.
CWnd::~CWnd() { Detach(); }

QWidget* CWnd::Widget() const { return WidgetFromHandle(m_hWnd); }

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    // The lookup uses find, since operator[] would leave a null entry behind and Attach would then
    // refuse that widget.
    auto found = PermanentMap().find(WidgetFromHandle(hwnd));
    return found == PermanentMap().end() ? nullptr : found->second;
}

BOOL CWnd::Attach(HWND hwnd) {
    // Refuses a null handle, an object that already has a window and a widget that already has an
    // object, which keeps the pairing one to one.
    if (!hwnd || m_hWnd || PermanentMap().contains(WidgetFromHandle(hwnd))) return FALSE;
    m_hWnd = hwnd;
    PermanentMap()[WidgetFromHandle(hwnd)] = this;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND handle = m_hWnd;
    if (handle) {
        auto found = PermanentMap().find(WidgetFromHandle(handle));
        // Only this object's own entry is erased; one that names another object stays.
        if (found != PermanentMap().end() && found->second == this) PermanentMap().erase(found);
    }
    m_hWnd = nullptr;
    return handle;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // The call is direct, with no queue between: the handler has finished when this returns, and
    // its result is passed back.
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        // Commands are routed by control id and notification code instead of by message number.
        // OnCommand splits them out of wParam: 0x00010005 gives id 5 and code 1. Only a command
        // that nobody takes reaches the default handling.
        if (OnCommand(wParam, lParam)) return 0;
        return DefWindowProc(message, wParam, lParam);
    }
    if (const MessageMapEntry* entry = FindMessageEntry(message, 0, 0)) {
        return entry->handler(*this, wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A null icon sets an empty QIcon, which removes the window's own icon. Any other message has
    // no default effect here and answers 0; derived windows add theirs by overriding this method.
    if (message == WM_SETICON && Widget()) {
        auto* icon = reinterpret_cast<HICON>(lParam);
        Widget()->setWindowIcon(icon ? icon->icon : QIcon());
        (void)wParam;  // one QIcon serves both sizes
    }
    return 0;
}

// This and the handlers below call DefWindowProc directly. Going through SendMessage would search
// the message map again and could re-enter the very handler that called them.
void CWnd::OnSysCommand(UINT id, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, id, lParam); }
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
HCURSOR CWnd::OnQueryDragIcon() { return nullptr; }
void CWnd::OnDestroy() { DefWindowProc(WM_DESTROY, 0, 0); }

void CWnd::SetWindowText(LPCSTR text) {
    QWidget* widget = Widget();
    if (!widget) return;
    const QString value = QString::fromUtf8(text ? text : "");
    // The kind of widget decides what its text is. The window title is tried last and only for a
    // top-level widget; any other kind is left unchanged. Setting an edit's text emits textChanged
    // when the text differs.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (widget->isWindow()) {
        widget->setWindowTitle(value);
    }
}

CString CWnd::GetWindowText() const {
    QWidget* widget = Widget();
    if (!widget) return {};
    QString value;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        value = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        value = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        value = button->text();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        value = combo->currentText();
    } else if (widget->isWindow()) {
        value = widget->windowTitle();
    }
    return CString(value.toStdString());
}

CWnd* CWnd::SetFocus() {
    // Read before the focus moves, since afterwards GetFocus would report the new window. The
    // result is null when the focus was on a widget without an attached CWnd.
    CWnd* previous = GetFocus();
    if (QWidget* widget = Widget()) widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

CWnd* CWnd::GetFocus() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? FromHandlePermanent(HandleFromWidget(focus)) : nullptr;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    QWidget* widget = Widget();
    if (!widget) return FALSE;
    // The result is the state before the call: TRUE means the window was disabled. Qt also counts
    // a widget as disabled while its parent is.
    const BOOL wasDisabled = widget->isEnabled() ? FALSE : TRUE;
    widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsIconic() const { return Widget() && Widget()->isMinimized() ? TRUE : FALSE; }

BOOL CWnd::IsWindowVisible() const { return Widget() && Widget()->isVisible() ? TRUE : FALSE; }

void CWnd::GetClientRect(LPRECT rect) const {
    if (!rect) return;
    *rect = RECT{};
    // Left and top stay 0, so right and bottom are the width and height. Without a widget the
    // rectangle stays all zero.
    if (QWidget* widget = Widget()) {
        rect->right = widget->width();
        rect->bottom = widget->height();
    }
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    // Sent as a message so that a message map or a derived DefWindowProc can act on it. The
    // previous icon is not reported, hence the null result.
    SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    return nullptr;
}

void CWnd::SetSel(int first, int last) {
    if (auto* edit = qobject_cast<QLineEdit*>(Widget())) {
        const int length = static_cast<int>(edit->text().size());
        // With 5 characters, first 2 and last -1 give end 5 and start 2, so 3 characters are
        // selected; a last of 9 is cut to 5. The end cannot be negative, which std::clamp needs
        // for its upper bound. Positions count QString's UTF-16 units, not UTF-8 bytes.
        const int end = last < 0 ? length : std::min(last, length);
        const int start = std::clamp(first, 0, end);
        edit->setSelection(start, end - start);
    }
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBox(text, caption, type, {});
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type, const vexlo::fw::BoxNotes& notes) {
    // Only a null caption is replaced by the application's name; an empty one is passed on as it
    // is.
    const std::string captionText = caption ? caption : vexlo::fw::detail::ApplicationCaption();
    return vexlo::fw::ShowMessageBox(m_hWnd, text ? text : "", captionText, type, 0, notes);
}

CMenu* CWnd::GetSystemMenu(BOOL) { return nullptr; }

void CWnd::DragAcceptFiles(BOOL accept) {
    // Drops are switched for the top-level window even when this object is a control inside it.
    if (QWidget* widget = Widget()) widget->window()->setAcceptDrops(accept != FALSE);
}

UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size) {
    if (!drop) return 0;
    if (index == 0xFFFFFFFF) return static_cast<UINT>(drop->paths.size());
    if (index >= drop->paths.size()) return 0;
    const std::string& path = drop->paths[index];
    if (buffer && size > 0) {
        // One byte is kept for the terminator: a 10-byte path and a size of 8 copy 7 bytes and
        // still return 10, so a result of `size` or more tells the caller that the path was cut. A
        // null buffer just asks for the length.
        const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
        std::memcpy(buffer, path.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<UINT>(path.size());
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
    if (!drop || !point) return FALSE;
    *point = drop->point;
    // The point has been written even when the answer is FALSE.
    return drop->inClientArea ? TRUE : FALSE;
}

void DragFinish(HDROP) {
    // The drop belongs to the window that took it and ends with its handler.
}

int CComboBox::AddString(LPCSTR text) {
    QComboBox* combo = Combo();
    if (!combo) return CB_ERR;
    // A drop-down list gains no selection by gaining rows; Qt would select the
    // first row added to an empty list.
    const QSignalBlocker quiet(combo);
    // This is -1 when nothing is selected, and restoring it undoes Qt's own selection. The blocker
    // lasts until the function returns, so neither change is signalled.
    const int selected = combo->currentIndex();
    combo->addItem(QString::fromUtf8(text ? text : ""));
    combo->setCurrentIndex(selected);
    return combo->count() - 1;
}

int CComboBox::SetCurSel(int index) {
    QComboBox* combo = Combo();
    if (!combo) return CB_ERR;
    if (index < 0 || index >= combo->count()) {
        // An index out of range also clears the selection. Signals are not blocked here, so a
        // change of row reaches whatever is connected to the box.
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(index);
    return index;
}

int CComboBox::GetCurSel() const {
    QComboBox* combo = Combo();
    return combo ? combo->currentIndex() : CB_ERR;
}

int CComboBox::GetCount() const {
    QComboBox* combo = Combo();
    return combo ? combo->count() : CB_ERR;
}

CString CComboBox::GetLBText(int index) const {
    QComboBox* combo = Combo();
    if (!combo || index < 0 || index >= combo->count()) return {};
    return CString(combo->itemText(index).toStdString());
}

// Null when nothing is attached or the widget is of another kind; the callers test for it.
QComboBox* CComboBox::Combo() const { return qobject_cast<QComboBox*>(Widget()); }

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
    Item item;
    // Only the separator bit is kept, so other flags a caller passes have no effect on the item.
    item.flags = flags & MF_SEPARATOR;
    item.id = static_cast<UINT>(id);
    if (!(flags & MF_SEPARATOR)) item.text = text ? text : "";
    items_.push_back(std::move(item));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) : context_(new DeviceContextObject) {
    // Qt paints on a widget only during its paint event, so this object has to be created and
    // destroyed within the paint handling.
    if (window && window->Widget()) context_->painter = new QPainter(window->Widget());
}

CPaintDC::~CPaintDC() {
    // The painter goes first because it is reached through the context. Its deletion also ends the
    // painting, which must happen before the paint event returns.
    delete context_->painter;
    delete context_;
}

HDC CPaintDC::GetSafeHdc() const { return context_; }

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
    if (!context_->painter || !icon) return FALSE;
    const int size = GetSystemMetrics(SM_CXICON);
    icon->icon.paint(context_->painter, x, y, size, size);
    return TRUE;
}
