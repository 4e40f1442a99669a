// Dialogs from templates: creation, the modal run, key handling and the data
// exchange.
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "platform/framework/framework_internal.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/win_app.h"

using vexlo::fw::ControlClass;
using vexlo::fw::ControlTemplate;
using vexlo::fw::DialogTemplate;
using vexlo::fw::detail::HandleFromWidget;
using vexlo::fw::detail::WidgetFromHandle;

namespace vexlo::fw::detail {

namespace {
std::unordered_map<QWidget*, CDialog*>& DialogWindows() {
    static std::unordered_map<QWidget*, CDialog*> map;
    return map;
}
}  // namespace

CDialog* DialogForWindow(QWidget* window) {
    auto found = DialogWindows().find(window);
    return found == DialogWindows().end() ? nullptr : found->second;
}
void RegisterDialogWindow(QWidget* window, CDialog* dialog) { DialogWindows()[window] = dialog; }
void UnregisterDialogWindow(QWidget* window) { DialogWindows().erase(window); }

std::vector<CDialog*>& ModalStack() {
    static std::vector<CDialog*> stack;
    return stack;
}

CDialog* ActiveDialog() { return ModalStack().empty() ? nullptr : ModalStack().back(); }

QWidget* DefaultOwnerWidget() {
    if (CDialog* dialog = ActiveDialog()) return dialog->Widget();
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd) return app->m_pMainWnd->Widget();
    return nullptr;
}

std::string ApplicationCaption() {
    CWinApp* app = AfxGetApp();
    return app && app->m_pszAppName ? app->m_pszAppName : "";
}

std::vector<std::string> DroppedLocalFiles(const QMimeData& data) {
    std::vector<std::string> paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        const bool onThisMachine = url.isLocalFile() && (url.host().isEmpty() ||
                                                         url.host() == QStringLiteral("localhost"));
        if (!onThisMachine) return {};
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (!QFileInfo(path).isAbsolute() || QFileInfo(path).isDir()) return {};
        paths.push_back(path.toStdString());
    }
    return paths;
}

bool KeyMessageFromEvent(const QKeyEvent& event, QWidget* target, MSG& message) {
    const int key = event.key();
    WPARAM virtualKey = 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        virtualKey = VK_RETURN;
    } else if (key == Qt::Key_Escape) {
        virtualKey = VK_ESCAPE;
    } else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        virtualKey = VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
    } else if (key == Qt::Key_Space) {
        virtualKey = VK_SPACE;
    } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        virtualKey = VK_TAB;
    } else if (key == Qt::Key_Backspace) {
        virtualKey = VK_BACK;
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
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
    message.modifiers = (held & Qt::ShiftModifier ? MK_SHIFT : 0) |
                        (held & Qt::ControlModifier ? MK_CONTROL : 0) |
                        (held & Qt::AltModifier ? MK_ALT : 0);
    // Keys pressed with Alt, and F10, are system keys.
    message.message =
        (message.modifiers & MK_ALT) || virtualKey == VK_F10 ? WM_SYSKEYDOWN : WM_KEYDOWN;
    message.wParam = virtualKey;
    message.lParam = event.isAutoRepeat() ? (1 << 30) : 0;
    message.hwnd = HandleFromWidget(target);
    return true;
}

}  // namespace vexlo::fw::detail

// ---------------------------------------------------------------- DialogWindow

DialogWindow::DialogWindow(CDialog& dialog, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), dialog_(dialog) {}

void DialogWindow::DefaultPaint() {
    if (currentPaint_) QDialog::paintEvent(currentPaint_);
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    currentPaint_ = event;
    dialog_.SendMessage(WM_PAINT);
    currentPaint_ = nullptr;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    if (FrameworkAccess::Ending(dialog_)) {
        event->accept();
        return;
    }
    // The caption's close box: the system command Close, as from the menu.
    event->ignore();
    dialog_.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
    dialog_.TrackSystemMenu(event->globalPos().x(), event->globalPos().y());
}

void DialogWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!vexlo::fw::detail::DroppedLocalFiles(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DialogWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!vexlo::fw::detail::DroppedLocalFiles(*event->mimeData()).empty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DialogWindow::dropEvent(QDropEvent* event) {
    DropObject drop;
    drop.paths = vexlo::fw::detail::DroppedLocalFiles(*event->mimeData());
    if (drop.paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const QPoint at = event->position().toPoint();
    drop.point = POINT{at.x(), at.y()};
    drop.inClientArea = rect().contains(at);
    dialog_.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&drop), 0);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc were the dialog's to take before Qt delivered the key;
    // QDialog's own default-button handling must not act on them.
    QWidget::keyPressEvent(event);
}

// --------------------------------------------------------------------- CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnDefaultOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnDefaultCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
    if (m_hWnd) DestroyDialogWindow();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT id, UINT code) {
    if (CWnd::OnCmdMsg(id, code)) return TRUE;
    // Commands the dialog does not handle go to the application (ID_HELP).
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(id, code) : FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_SYSCOMMAND:
            switch (static_cast<UINT>(wParam) & 0xFFF0) {
                case SC_CLOSE:
                    SendMessage(WM_CLOSE);
                    return 0;
                case SC_KEYMENU:
                    if (QWidget* window = Widget()) {
                        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
                        TrackSystemMenu(origin.x(), origin.y());
                    }
                    return 0;
                default:
                    return 0;
            }
        case WM_PAINT:
            if (auto* window = dynamic_cast<DialogWindow*>(Widget())) window->DefaultPaint();
            return 0;
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}

CMenu* CDialog::GetSystemMenu(BOOL revert) {
    const DialogTemplate* dialogTemplate = vexlo::fw::FindDialogTemplate(templateId_);
    if (!dialogTemplate || !(dialogTemplate->style & WS_SYSMENU)) return nullptr;
    if (revert || !systemMenuMade_) {
        systemMenu_.RemoveAll();
        systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, "閉じる(&C)\tAlt+F4");
        systemMenuMade_ = true;
    }
    return revert ? nullptr : &systemMenu_;
}

void CDialog::TrackSystemMenu(int globalX, int globalY) {
    CMenu* menu = GetSystemMenu(FALSE);
    if (!menu || !Widget()) return;
    vexlo::fw::MenuRequest request{m_hWnd, menu->Items()};
    UINT chosen = 0;
    if (const auto& answer = vexlo::fw::CurrentModalResponder().menu) {
        chosen = answer(request);
    } else {
        QMenu popup(Widget());
        for (const CMenu::Item& item : request.items) {
            if (item.flags & MF_SEPARATOR) {
                popup.addSeparator();
            } else {
                QAction* action = popup.addAction(QString::fromStdString(item.text));
                action->setData(item.id);
            }
        }
        if (QAction* picked = popup.exec(QPoint(globalX, globalY))) {
            chosen = picked->data().toUInt();
        }
    }
    if (chosen != 0 && m_hWnd) SendMessage(WM_SYSCOMMAND, chosen, 0);
}

CWnd* CDialog::ChildWindowFromPoint(POINT point) {
    QWidget* window = Widget();
    if (!window || !window->rect().contains(QPoint(point.x, point.y))) return nullptr;
    for (QWidget* at = window->childAt(QPoint(point.x, point.y)); at && at != window;
         at = at->parentWidget()) {
        for (const ControlRecord& record : controls_) {
            if (record.widget == at) return record.id == -1 ? this : GetDlgItem(record.id);
        }
    }
    return this;
}

void CDialog::MapDialogRect(LPRECT rect) const {
    // Dialog units: a quarter of the font's average character width, an eighth
    // of its height, rounded as an integer multiply-divide rounds.
    auto scale = [](LONG units, int base, int divisor) {
        const long long product = static_cast<long long>(units) * base;
        const long long half = divisor / 2;
        return static_cast<LONG>(product >= 0 ? (product + half) / divisor
                                              : -((-product + half) / divisor));
    };
    rect->left = scale(rect->left, baseUnitX_, 4);
    rect->right = scale(rect->right, baseUnitX_, 4);
    rect->top = scale(rect->top, baseUnitY_, 8);
    rect->bottom = scale(rect->bottom, baseUnitY_, 8);
}

namespace {

// A label's text without its mnemonic marks: "&&" shows one '&', '&' before a
// character marks that character.
QString LabelText(const char* text, DWORD style) {
    const QString raw = QString::fromUtf8(text);
    if (style & SS_NOPREFIX) return raw;
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'&' && i + 1 < raw.size()) ++i;
        shown += raw[i];
    }
    return shown;
}

bool IsTextLabel(const ControlTemplate& control) {
    const DWORD type = control.style & SS_TYPEMASK;
    return control.kind == ControlClass::Static && type != SS_ICON && type != SS_BITMAP;
}

// The window of `dialog`: its frame from the template's styles, its caption
// and its font.
DialogWindow* MakeDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate,
                               QWidget* owner) {
    // WS_EX_APPWINDOW: a window of its own on the taskbar, not a transient one.
    Qt::WindowFlags flags = (dialogTemplate.exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialogTemplate.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    auto* window = new DialogWindow(dialog, owner, flags);
    window->setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    QFont font(QString::fromUtf8(dialogTemplate.fontFace));
    font.setPointSize(dialogTemplate.pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    window->setFont(font);
    return window;
}

// The controls' rectangles in pixels. A label whose text is wider than its
// rectangle grows to show it, as far as the next control to its right (or
// the dialog's edge) lets it.
std::vector<QRect> ControlRects(const CDialog& dialog, const DialogTemplate& dialogTemplate,
                                const QFontMetrics& metrics, int clientWidth) {
    std::vector<QRect> rects;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        RECT box{control.x, control.y, control.x + control.cx, control.y + control.cy};
        dialog.MapDialogRect(&box);
        rects.emplace_back(QPoint(box.left, box.top), QPoint(box.right - 1, box.bottom - 1));
    }
    constexpr int kLabelGapPixels = 2;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        if (!IsTextLabel(control)) continue;
        const int textWidth = metrics.horizontalAdvance(LabelText(control.text, control.style));
        if (textWidth <= rects[i].width()) continue;
        int limit = clientWidth - rects[i].left() - kLabelGapPixels;
        for (std::size_t j = 0; j < rects.size(); ++j) {
            if (j == i) continue;
            const QRect& other = rects[j];
            const bool rowsOverlap =
                other.top() <= rects[i].bottom() && other.bottom() >= rects[i].top();
            if (rowsOverlap && other.left() > rects[i].left()) {
                limit = std::min(limit, other.left() - rects[i].left() - kLabelGapPixels);
            }
        }
        rects[i].setWidth(std::max(rects[i].width(), std::min(textWidth, limit)));
    }
    return rects;
}

// A push button; a click is BN_CLICKED from its id.
QWidget* MakeButton(const ControlTemplate& control, DialogWindow* window, CDialog& dialog) {
    auto* button = new QPushButton(QString::fromUtf8(control.text), window);
    button->setAutoDefault(false);
    button->setDefault((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    const int id = control.id;
    QObject::connect(button, &QPushButton::clicked, window, [&dialog, id, button] {
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                           reinterpret_cast<LPARAM>(HandleFromWidget(button)));
    });
    return button;
}

QWidget* MakeEdit(const ControlTemplate& control, DialogWindow* window) {
    auto* edit = new QLineEdit(window);
    // A drop on the field goes to the dialog (WM_DROPFILES); the field never
    // inserts dropped text itself.
    edit->setAcceptDrops(false);
    edit->setFrame((control.style & WS_BORDER) != 0);
    edit->setAlignment((control.exStyle & WS_EX_RIGHT) ? Qt::AlignRight | Qt::AlignVCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter);
    edit->setText(QString::fromUtf8(control.text));
    return edit;
}

// A drop-down list. The template's height includes the opened list: `rect`
// becomes the closed list's, the rest sets how many rows open.
QWidget* MakeComboBox(QRect& rect, DialogWindow* window) {
    auto* combo = new QComboBox(window);
    combo->setEditable(false);
    const int closedHeight = std::min(combo->sizeHint().height(), rect.height());
    const int rowHeight = std::max(1, combo->fontMetrics().height() + 2);
    combo->setMaxVisibleItems(std::max(1, (rect.height() - closedHeight) / rowHeight));
    rect.setHeight(closedHeight);
    return combo;
}

// A label, or a picture: a bitmap or icon control takes the size of its
// image (and its frame) in place of the template's.
QWidget* MakeStatic(const ControlTemplate& control, QRect& rect, DialogWindow* window) {
    auto* label = new QLabel(window);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    const bool framed = (control.style & (SS_SUNKEN | WS_BORDER)) ||
                        (control.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    if (framed) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(2);
    }
    const int frameWidth = framed ? 2 * label->frameWidth() : 0;
    switch (control.style & SS_TYPEMASK) {
        case SS_BITMAP: {
            const QPixmap pixmap = vexlo::fw::LoadBitmapPixmap(control.imageId);
            label->setPixmap(pixmap);
            if (!pixmap.isNull()) {
                rect.setSize(pixmap.deviceIndependentSize().toSize() +
                             QSize(frameWidth, frameWidth));
            }
            break;
        }
        case SS_ICON: {
            const int size = GetSystemMetrics(SM_CXICON);
            if (HICON icon = LoadIcon(control.imageId))
                label->setPixmap(icon->icon.pixmap(size, size));
            rect.setSize(QSize(size + frameWidth, size + frameWidth));
            break;
        }
        default:
            label->setText(LabelText(control.text, control.style));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(false);
            break;
    }
    return label;
}

QWidget* MakeControl(const ControlTemplate& control, QRect& rect, DialogWindow* window,
                     CDialog& dialog) {
    switch (control.kind) {
        case ControlClass::Button:
            return MakeButton(control, window, dialog);
        case ControlClass::Edit:
            return MakeEdit(control, window);
        case ControlClass::ComboBox:
            return MakeComboBox(rect, window);
        case ControlClass::Static:
            return MakeStatic(control, rect, window);
    }
    return MakeStatic(control, rect, window);
}

}  // namespace

BOOL CDialog::CreateFromTemplate(const DialogTemplate& dialogTemplate, CWnd* owner) {
    DialogWindow* window =
        MakeDialogWindow(*this, dialogTemplate, owner ? owner->Widget() : nullptr);

    // Dialog units from the font: a quarter of its average character width,
    // an eighth of its height.
    const QFontMetrics metrics(window->font());
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseUnitX_ = (alphabetWidth / 26 + 1) / 2;
    baseUnitY_ = metrics.height();
    RECT client{0, 0, dialogTemplate.cx, dialogTemplate.cy};
    MapDialogRect(&client);
    window->setFixedSize(client.right, client.bottom);

    // The dialog object is the window's permanent object.
    Attach(HandleFromWidget(window));
    vexlo::fw::detail::RegisterDialogWindow(window, this);

    const std::vector<QRect> rects = ControlRects(*this, dialogTemplate, metrics, client.right);
    controls_.clear();
    QWidget* previousTabStop = nullptr;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        QRect rect = rects[i];
        QWidget* widget = MakeControl(control, rect, window, *this);
        widget->setGeometry(rect);
        widget->setProperty("vexlo_control_id", control.id);
        // Tab walks the tab stops in template order.
        if (control.kind != ControlClass::Static) {
            widget->setFocusPolicy((control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            if (control.style & WS_TABSTOP) {
                if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
                previousTabStop = widget;
            }
        }
        controls_.push_back(
            ControlRecord{control.id, widget, control.kind, control.style, control.exStyle});
    }
    return TRUE;
}

const CDialog::ControlRecord* CDialog::FindControl(int id) const {
    for (const ControlRecord& record : controls_) {
        if (record.id == id) return &record;
    }
    return nullptr;
}

void CDialog::FocusFirstTabStop() {
    for (const ControlRecord& record : controls_) {
        if ((record.style & WS_TABSTOP) && record.widget->isEnabled()) {
            record.widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CDialog::PlaceWindow(CWnd* owner) {
    QWidget* window = Widget();
    // No alignment style: centred over the owner, or in the screen's work area.
    QRect area;
    if (owner && owner->Widget() && owner->Widget()->isVisible()) {
        area = owner->Widget()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isEmpty()) return;
    QPoint topLeft = area.center() - QPoint(window->width() / 2, window->height() / 2);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), work.left(),
                                std::max(work.left(), work.right() - window->width())));
        topLeft.setY(std::clamp(topLeft.y(), work.top(),
                                std::max(work.top(), work.bottom() - window->height())));
    }
    window->move(topLeft);
}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* dialogTemplate = vexlo::fw::FindDialogTemplate(templateId_);
    if (!dialogTemplate || m_hWnd) return -1;
    CWnd* owner = parent_;
    if (!owner) {
        if (CDialog* active = vexlo::fw::detail::ActiveDialog()) {
            owner = active;
        } else if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd != this) {
            owner = app->m_pMainWnd;
        }
    }
    if (owner && !owner->Widget()) owner = nullptr;
    if (!CreateFromTemplate(*dialogTemplate, owner)) return -1;

    ending_ = false;
    modalResult_ = -1;
    vexlo::fw::detail::ModalStack().push_back(this);
    // WM_INITDIALOG
    const BOOL focusFirst = OnInitDialog();
    if (!ending_ && m_hWnd) {
        if (focusFirst) FocusFirstTabStop();
        PlaceWindow(owner);
        auto* window = static_cast<DialogWindow*>(Widget());
        window->setWindowModality(Qt::ApplicationModal);
        window->exec();
    }
    DestroyDialogWindow();
    auto& stack = vexlo::fw::detail::ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    return modalResult_;
}

void CDialog::EndDialog(int result) {
    modalResult_ = result;
    ending_ = true;
    if (auto* window = dynamic_cast<DialogWindow*>(Widget())) window->done(result);
}

void CDialog::DestroyDialogWindow() {
    QWidget* window = Widget();
    if (!window) return;
    // WM_DESTROY reaches the dialog while its controls still exist.
    SendMessage(WM_DESTROY);
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    for (const ControlRecord& record : controls_) {
        if (CWnd* attached = CWnd::FromHandlePermanent(HandleFromWidget(record.widget))) {
            attached->Detach();
        }
    }
    controls_.clear();
    controlObjects_.clear();
    systemMenuMade_ = false;
    systemMenu_.RemoveAll();
    vexlo::fw::detail::UnregisterDialogWindow(window);
    Detach();
    delete window;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

CWnd* CDialog::GetDlgItem(int id) {
    const ControlRecord* record = FindControl(id);
    if (!record) return nullptr;
    const HWND handle = HandleFromWidget(record->widget);
    if (CWnd* attached = CWnd::FromHandlePermanent(handle)) return attached;
    auto& object = controlObjects_[id];
    if (!object) {
        object = std::make_unique<CWnd>();
        FrameworkAccess::SetHandle(*object, handle);
    }
    return object.get();
}

BOOL CDialog::PreTranslateMessage(MSG* message) {
    const bool plain = (message->modifiers & (MK_SHIFT | MK_CONTROL | MK_ALT)) == 0;
    if (message->message == WM_KEYDOWN) {
        switch (message->wParam) {
            case VK_RETURN: {
                // A focused push button is pressed; otherwise the default
                // button's command runs, IDOK when there is none.
                QWidget* focus = QApplication::focusWidget();
                if (auto* button = qobject_cast<QPushButton*>(focus);
                    button && button->window() == Widget() && button->isEnabled()) {
                    button->click();
                    return TRUE;
                }
                int defaultId = IDOK;
                for (const ControlRecord& record : controls_) {
                    if (record.kind == ControlClass::Button &&
                        (record.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                        defaultId = record.id;
                        break;
                    }
                }
                SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(defaultId), BN_CLICKED), 0);
                return TRUE;
            }
            case VK_ESCAPE:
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
                SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_APPS);
                return TRUE;
            default:
                return FALSE;
        }
    }
    if (message->message == WM_SYSKEYDOWN && (message->modifiers & MK_ALT)) {
        if (message->wParam == VK_F4) {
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
        SendMessage(WM_SYSCOMMAND, SC_KEYMENU, VK_F10);
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------- data exchange

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

HWND CDataExchange::PrepareCtrl(int id) {
    auto* dialog = dynamic_cast<CDialog*>(m_pDlgWnd);
    CWnd* control = dialog ? dialog->GetDlgItem(id) : nullptr;
    lastControl_ = control ? control->m_hWnd : nullptr;
    lastWasEdit_ = false;
    return lastControl_;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND handle = PrepareCtrl(id);
    lastWasEdit_ = true;
    return handle;
}

void CDataExchange::Fail() {
    if (lastWasEdit_ && lastControl_) {
        if (auto* edit = qobject_cast<QLineEdit*>(WidgetFromHandle(lastControl_))) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        }
    } else if (lastControl_) {
        WidgetFromHandle(lastControl_)->setFocus(Qt::OtherFocusReason);
    }
    failed_ = true;
}

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
    if (exchange->Failed() || control.m_hWnd) return;
    if (HWND handle = exchange->PrepareCtrl(id)) control.Attach(handle);
}

namespace {

CString ControlText(HWND handle) {
    CWnd text;
    FrameworkAccess::SetHandle(text, handle);
    CString value = text.GetWindowText();
    FrameworkAccess::SetHandle(text, nullptr);
    return value;
}

void SetControlText(HWND handle, LPCSTR value) {
    CWnd text;
    FrameworkAccess::SetHandle(text, handle);
    text.SetWindowText(value);
    FrameworkAccess::SetHandle(text, nullptr);
}

}  // namespace

void DDX_Text(CDataExchange* exchange, int id, CString& value) {
    if (exchange->Failed()) return;
    HWND handle = exchange->PrepareEditCtrl(id);
    if (!handle) return;
    if (exchange->m_bSaveAndValidate) {
        value = ControlText(handle);
    } else {
        SetControlText(handle, value);
    }
}

void DDX_Text(CDataExchange* exchange, int id, int& value) {
    if (exchange->Failed()) return;
    HWND handle = exchange->PrepareEditCtrl(id);
    if (!handle) return;
    if (!exchange->m_bSaveAndValidate) {
        SetControlText(handle, std::to_string(value).c_str());
        return;
    }
    const std::optional<std::int32_t> parsed =
        vexlo::fw::ParseDialogInteger(ControlText(handle).Str());
    if (!parsed) {
        AfxMessageBox(AFX_IDP_PARSE_INT, MB_ICONWARNING | MB_OK);
        exchange->Fail();
        return;
    }
    value = *parsed;
}

namespace vexlo::fw {

std::optional<std::int32_t> ParseDialogInteger(std::string_view fieldText) {
    // The field is read into a buffer of 32 characters with its terminator.
    constexpr std::size_t kFieldCharacters = 31;
    const std::string_view text = fieldText.substr(0, std::min(fieldText.size(), kFieldCharacters));
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t position = 0;
    while (position < text.size() && isBlank(text[position])) ++position;
    const char first = position < text.size() ? text[position] : '\0';

    // A decimal number as strtol reads one: white space, a sign, digits;
    // beyond the 32-bit range it stops at the nearest limit.
    std::size_t cursor = position;
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    bool negative = false;
    if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) {
        negative = text[cursor] == '-';
        ++cursor;
    }
    const std::size_t digitsStart = cursor;
    long long magnitude = 0;
    constexpr long long kLimit =
        static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1;
    while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
        magnitude = std::min(kLimit, magnitude * 10 + (text[cursor] - '0'));
        ++cursor;
    }
    long long number = 0;
    std::size_t end = position;  // no number: nothing was read
    if (cursor > digitsStart) {
        number = negative ? -magnitude : std::min(magnitude, kLimit - 1);
        end = cursor;
    }
    if (number == 0 && first != '0') return std::nullopt;
    while (end < text.size() && isBlank(text[end])) ++end;
    if (end != text.size()) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

}  // namespace vexlo::fw
