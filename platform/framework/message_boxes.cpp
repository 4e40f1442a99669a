// Modal message boxes over QMessageBox, and the responder that tests set.
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "platform/base/work_monitor.h"
#include "platform/framework/framework_internal.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/win_app.h"

namespace vexlo::fw {
namespace {

ModalResponder& Responder() {
    static ModalResponder responder;
    return responder;
}

// A Yes/No box has no Cancel button, so Esc leaves it open.
class SwallowEscape : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            return true;
        }
        return false;
    }
};

// F1 in one of the framework's own boxes asks for that message's help topic.
class AskForHelp : public QObject {
public:
    explicit AskForHelp(DWORD helpContext) : helpContext_(helpContext) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
        if (helpContext_ != 0) {
            if (CWinApp* app = AfxGetApp()) app->WinHelp(helpContext_, HELP_CONTEXT);
        }
        return true;
    }

private:
    DWORD helpContext_;
};

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case 0x10:
            return QMessageBox::Critical;
        case 0x20:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case 0x40:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

ModalResponder SetModalResponder(ModalResponder responder) {
    return std::exchange(Responder(), std::move(responder));
}

const ModalResponder& CurrentModalResponder() { return Responder(); }

int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    return ShowMessageBox(owner, text, caption, type, 0);
}

int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type,
                   DWORD helpContext) {
    return ShowMessageBox(owner, text, caption, type, helpContext, {});
}

int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type,
                   DWORD helpContext, std::string_view details) {
    if (!detail::OnUiThread()) {
        // Work on another thread (RunWorkOffUiThread) waits here while the
        // UI thread shows the box; once the user has cancelled the work, the
        // boxes it still asks for are not worth an answer.
        if (WorkCancelled(CurrentWorkMonitor())) return IDOK;
        int answer = IDOK;
        const std::string textCopy(text);
        const std::string captionCopy(caption);
        const std::string detailsCopy(details);
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                answer =
                    ShowMessageBox(owner, textCopy, captionCopy, type, helpContext, detailsCopy);
            },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    const bool yesNo = (type & MB_TYPEMASK) == MB_YESNO;
    if (const auto& answer = Responder().messageBox) {
        return answer(MessageBoxRequest{owner, std::string(text), std::string(caption), type,
                                        std::string(details)});
    }
    QWidget* ownerWidget = detail::WidgetFromHandle(owner);
    QMessageBox box(ownerWidget);
    box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    box.setIcon(IconOf(type));
    if (!details.empty()) {
        box.setDetailedText(
            QString::fromUtf8(details.data(), static_cast<qsizetype>(details.size())));
        // Room for a few sentences and a technical line: a box sized to its
        // short message would wrap them every few words.
        const int characterWidth = box.fontMetrics().averageCharWidth();
        box.setStyleSheet(QStringLiteral("QTextEdit { min-width: %1px; min-height: %2px; }")
                              .arg(characterWidth * 56)
                              .arg(box.fontMetrics().height() * 7));
    }
    box.setWindowModality(ownerWidget ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* yes = nullptr;
    QPushButton* ok = nullptr;
    SwallowEscape swallowEscape;
    AskForHelp askForHelp(helpContext);
    box.installEventFilter(&askForHelp);
    if (yesNo) {
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.installEventFilter(&swallowEscape);
    } else {
        ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (yesNo) return clicked == yes ? IDYES : IDNO;
    return IDOK;
}

}  // namespace vexlo::fw
