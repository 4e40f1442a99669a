// Dialogs from templates: the window registry and the modal stack, the
// dialog's window and its events, and the modal run. The controls are made
// from the template in dialog_template.cpp, keys are turned into messages in
// key_translation.cpp, and the exchange with members is data_exchange.cpp.
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <unordered_map>

#include "platform/framework/framework_internal.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/translation.h"
#include "platform/framework/win_app.h"
#include "platform/framework/window_slot.h"

using vexlo::fw::DialogTemplate;
using vexlo::fw::detail::HandleFromWidget;

namespace vexlo::fw::detail {

namespace {
// Runs modal dialogs on Qt windows and turns window events into messages. DoModal creates the
// window, puts the dialog on the modal stack, calls OnInitDialog and runs Qt's loop until
// EndDialog stores a result, then destroys the window. Paint, close and drop events go through
// SendMessage, and DefWindowProc carries on the defaults: a close request passes from SC_CLOSE to
// WM_CLOSE to the IDCANCEL command. The window map and the stack are shared by the whole program,
// and the dialog on top of the stack owns new dialogs that name no parent. Control records hold
// bare widget pointers and are dropped before the window is deleted.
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

// All or nothing: one entry that is not a local file with an absolute path empties the result,
// which the drag and drop handlers take as a refusal.
std::vector<std::string> DroppedLocalFiles(const QMimeData& data) {
    std::vector<std::string> paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        const bool onThisMachine = url.isLocalFile() && (url.host().isEmpty() ||
                                                         url.host() == QStringLiteral("localhost"));
        if (!onThisMachine) return {};
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (!QFileInfo(path).isAbsolute()) return {};
        paths.push_back(path.toStdString());
    }
    return paths;
}

}  // namespace vexlo::fw::detail

// ---------------------------------------------------------------- DialogWindow

DialogWindow::DialogWindow(CDialog& dialog, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), dialog_(dialog) {}

// Draws only while paintEvent is running; at other times there is no event to pass on and the call
// does nothing.
void DialogWindow::DefaultPaint() {
    if (currentPaint_) QDialog::paintEvent(currentPaint_);
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    currentPaint_ = event;
    dialog_.SendMessage(WM_PAINT);
    // Qt's event object does not outlive this handler, so the pointer must not either.
    currentPaint_ = nullptr;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // A dialog already ending may close. Otherwise the close is refused here and becomes a
    // command, which the dialog can act on or leave.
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
    // `drop` lives on this stack frame, so a handler must copy what it wants to keep before it
    // returns.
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
    // DoModal destroys its window itself; this covers one that still exists when the object goes.
    // The derived part is gone by then, so virtual calls made from here stop at CDialog's
    // versions.
    if (m_hWnd) DestroyDialogWindow();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    // A rejected field keeps the dialog open. Fields exchanged before it have already been written
    // to their members.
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
            // The system uses the low four bits of this value itself, so they are masked off
            // before comparing: 0xF063 becomes 0xF060, which is SC_CLOSE.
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
    // Made once and then kept, so items a dialog appends last until a revert or the window's end.
    // A revert rebuilds the menu but returns null; a second call with FALSE fetches it.
    if (revert || !systemMenuMade_) {
        systemMenu_.RemoveAll();
        systemMenu_.AppendMenu(MF_STRING, SC_CLOSE,
                               vexlo::fw::Translate("SystemMenu", "閉じる(&C)\tAlt+F4").c_str());
        systemMenuMade_ = true;
    }
    return revert ? nullptr : &systemMenu_;
}

void CDialog::TrackSystemMenu(int globalX, int globalY) {
    CMenu* menu = GetSystemMenu(FALSE);
    if (!menu || !Widget()) return;
    vexlo::fw::MenuRequest request{m_hWnd, menu->Items()};
    UINT chosen = 0;
    // A menu answer set in the current responder picks the item, and no popup is shown.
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
    // Zero means nothing was chosen. The handle is tested again because the dialog may have lost
    // its window while the menu was open.
    if (chosen != 0 && m_hWnd) SendMessage(WM_SYSCOMMAND, chosen, 0);
}

CWnd* CDialog::ChildWindowFromPoint(POINT point) {
    QWidget* window = Widget();
    if (!window || !window->rect().contains(QPoint(point.x, point.y))) return nullptr;
    // Climbs from the innermost widget to the window, since a control can have child widgets of
    // its own that are in no record.
    for (QWidget* at = window->childAt(QPoint(point.x, point.y)); at && at != window;
         at = at->parentWidget()) {
        for (const ControlRecord& record : controls_) {
            if (record.widget == at) return record.id == -1 ? this : GetDlgItem(record.id);
        }
    }
    return this;
}

const CDialog::ControlRecord* CDialog::FindControl(int id) const {
    for (const ControlRecord& record : controls_) {
        // The first match in template order wins when several controls share an id, as those with
        // -1 may.
        if (record.id == id) return &record;
    }
    return nullptr;
}

void CDialog::FocusFirstTabStop() {
    for (const ControlRecord& record : controls_) {
        if ((record.style & WS_TABSTOP) && record.widget->isEnabled()) {
            record.widget->setFocus(Qt::TabFocusReason);
            // Shown as a focus Tab gave: a keyboard user sees where it is
            // before the first key (styles draw a button's focus frame only
            // after the keyboard moved the focus).
            // Set once the window is shown, which clears it.
            if (QWidget* window = Widget()) {
                // The window is the timer's context object, so Qt drops the call if the window is
                // deleted first.
                QTimer::singleShot(0, window, [window] {
                    window->setAttribute(Qt::WA_KeyboardFocusChange);
                    if (QWidget* focus = window->focusWidget()) focus->update();
                });
            }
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
    // With neither a visible owner nor a screen, the position is left to Qt.
    if (area.isEmpty()) return;
    QPoint topLeft = area.center() - QPoint(window->width() / 2, window->height() / 2);
    if (!owner) {
        // A second window of the program opens down and to the right of the
        // first, by about a caption's height, eight places before it starts
        // over.
        CWinApp* app = AfxGetApp();
        windowSlot_ = std::make_unique<vexlo::fw::WindowSlot>(
            app ? app->StorageFolder() : std::string(), app ? app->ProfileName() : std::string());
        constexpr int kPlaces = 8;
        const int step = 2 * QFontMetrics(window->font()).height();
        // With a font 16 pixels high the step is 32: slot 0 stays centred, slot 3 moves by 96
        // pixels each way and slot 8 is back at the centre.
        topLeft += QPoint(step, step) * (windowSlot_->Number() % kPlaces);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        // std::clamp needs its low bound no higher than its high one. The inner max ensures this
        // for a window wider than the work area, which then sits at the left edge.
        topLeft.setX(std::clamp(topLeft.x(), work.left(),
                                std::max(work.left(), work.right() - window->width())));
        topLeft.setY(std::clamp(topLeft.y(), work.top(),
                                std::max(work.top(), work.bottom() - window->height())));
    }
    window->move(topLeft);
}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* dialogTemplate = vexlo::fw::FindDialogTemplate(templateId_);
    // A window that already exists means this object is running, and it cannot run twice at once.
    if (!dialogTemplate || m_hWnd) return -1;
    CWnd* owner = parent_;
    if (!owner) {
        if (CDialog* active = vexlo::fw::detail::ActiveDialog()) {
            owner = active;
        } else if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd != this) {
            owner = app->m_pMainWnd;
        }
    }
    // An owner without a window counts as none, which also makes PlaceWindow use a window slot.
    if (owner && !owner->Widget()) owner = nullptr;
    if (!CreateFromTemplate(*dialogTemplate, owner)) return -1;

    ending_ = false;
    // Reset for each run; -1 stays the result if the loop ends without EndDialog.
    modalResult_ = -1;
    // Pushed before OnInitDialog, so a dialog opened from there is owned by this one.
    vexlo::fw::detail::ModalStack().push_back(this);
    // WM_INITDIALOG
    const BOOL focusFirst = OnInitDialog();
    // OnInitDialog may already have called EndDialog; the window is then never shown and that
    // result is returned.
    if (!ending_ && m_hWnd) {
        if (focusFirst) FocusFirstTabStop();
        PlaceWindow(owner);
        auto* window = static_cast<DialogWindow*>(Widget());
        window->setWindowModality(Qt::ApplicationModal);
        window->exec();
    }
    // Runs before the dialog leaves the stack, so it still counts as the active one while
    // WM_DESTROY is handled.
    DestroyDialogWindow();
    auto& stack = vexlo::fw::detail::ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    return modalResult_;
}

void CDialog::EndDialog(int result) {
    // Result and flag are set before done(), so whatever that call sets off already finds the
    // dialog ending.
    modalResult_ = result;
    ending_ = true;
    if (auto* window = dynamic_cast<DialogWindow*>(Widget())) window->done(result);
}

void CDialog::DestroyDialogWindow() {
    QWidget* window = Widget();
    if (!window) return;
    // WM_DESTROY reaches the dialog while its controls still exist.
    SendMessage(WM_DESTROY);
    // DoModal and DefaultOwnerWidget look for an owner here, so the pointer must not outlast the
    // window.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    for (const ControlRecord& record : controls_) {
        // Members attached by DDX_Control let go before their widgets are deleted. DDX_Control
        // skips a control that has a handle, so this is also what lets the next run attach them
        // again.
        if (CWnd* attached = CWnd::FromHandlePermanent(HandleFromWidget(record.widget))) {
            attached->Detach();
        }
    }
    controls_.clear();
    controlObjects_.clear();
    systemMenuMade_ = false;
    systemMenu_.RemoveAll();
    windowSlot_.reset();
    vexlo::fw::detail::UnregisterDialogWindow(window);
    Detach();
    // The controls are Qt children of the window and are deleted with it.
    delete window;
}

CWnd* CDialog::GetDlgItem(int id) {
    const ControlRecord* record = FindControl(id);
    if (!record) return nullptr;
    const HWND handle = HandleFromWidget(record->widget);
    // An attached member goes before the framework's own object, so callers reach the derived
    // control class.
    if (CWnd* attached = CWnd::FromHandlePermanent(handle)) return attached;
    // Kept per id, so repeated calls return the same object. It is freed with the window, and
    // callers must not hold it longer.
    auto& object = controlObjects_[id];
    if (!object) {
        object = std::make_unique<CWnd>();
        FrameworkAccess::SetHandle(*object, handle);
    }
    return object.get();
}
