// Modal message boxes over QMessageBox, and the responder that tests set.
#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

// Keeps the box's centre where it is (where its owner or the user put it)
// when it grows or shrinks with its details, inside the screen's work area.
class KeepCentred : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // While it is being shown the dialog sizes the box and then centres
        // it over its owner; a move before that would keep it from doing so.
        if (event->type() == QEvent::Show) {
            QTimer::singleShot(0, this, [this] { placed_ = true; });
        }
        if (event->type() != QEvent::Resize || !placed_) return false;
        auto* box = static_cast<QWidget*>(watched);
        const QSize old = static_cast<QResizeEvent*>(event)->oldSize();
        if (!box->isVisible() || !old.isValid()) return false;
        QPoint topLeft = box->pos() + QPoint((old.width() - box->width()) / 2,
                                             (old.height() - box->height()) / 2);
        if (QScreen* screen = box->screen()) {
            const QRect work = screen->availableGeometry();
            topLeft.setX(std::clamp(topLeft.x(), work.left(),
                                    std::max(work.left(), work.right() - box->width())));
            topLeft.setY(std::clamp(topLeft.y(), work.top(),
                                    std::max(work.top(), work.bottom() - box->height())));
        }
        box->move(topLeft);
        return false;
    }

private:
    bool placed_ = false;
};

// The keys and clicks that reach a box in its first moments, and keys that
// repeat, were meant for the window that was there before it.
class InputGuard : public QObject {
public:
    InputGuard(QWidget* box, std::chrono::milliseconds guard) : box_(box), guard_(guard) {
        qApp->installEventFilter(this);
    }
    ~InputGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Show && receiver == box_) shown_.start();
        if (!detail::IsUserInput(event->type()) || !receiver->isWidgetType() ||
            static_cast<QWidget*>(receiver)->window() != box_) {
            return false;
        }
        // The box's own end closes it too; only the caption's button is input.
        if (event->type() == QEvent::Close && !event->spontaneous()) return false;
        const bool repeated =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->isAutoRepeat();
        if (!repeated && shown_.isValid() && shown_.elapsed() >= guard_.count()) return false;
        event->ignore();
        return true;
    }

private:
    QWidget* box_;
    std::chrono::milliseconds guard_;
    QElapsedTimer shown_;
};

// The details pane wide enough for the longest line (within three fifths of
// the screen) and tall enough for the whole text at that width (within half
// of it), so that no reason needs scrolling.
void SizeDetails(QMessageBox& box, const QString& details) {
    const QFontMetrics metrics = box.fontMetrics();
    const QRect screen = box.screen() ? box.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    int longest = 0;
    for (const QString& line : details.split(u'\n')) {
        longest = std::max(longest, metrics.horizontalAdvance(line));
    }
    // The pane's frame and margins, and room for a scroll bar it never needs.
    const int padding = metrics.averageCharWidth() * 4;
    const int width = std::clamp(longest + padding, metrics.averageCharWidth() * 56,
                                 std::max(metrics.averageCharWidth() * 56, screen.width() * 3 / 5));
    const int textHeight =
        metrics
            .boundingRect(QRect(0, 0, width - padding, screen.height()), Qt::TextWordWrap, details)
            .height();
    const int height = std::clamp(textHeight + metrics.height(), metrics.height() * 4,
                                  std::max(metrics.height() * 4, screen.height() / 2));
    box.setStyleSheet(
        QStringLiteral("QTextEdit { min-width: %1px; min-height: %2px; }").arg(width).arg(height));
}

// The width at which `paragraphs` (their widths on one line) wrap in no more
// lines than at `limit` and leave no last line of a few characters (a
// sentence's 「ん。」 alone): the widest when it fits the limit, otherwise
// the widest width at or below the limit, in steps of `step`, at which every
// wrapped paragraph's last line holds at least a quarter of a line.
int BalancedWidth(const std::vector<int>& paragraphs, int limit, int step) {
    const int longest = *std::max_element(paragraphs.begin(), paragraphs.end());
    if (longest <= limit) return longest;
    const auto lines = [](int length, int width) { return (length + width - 1) / width; };
    for (int width = limit; width >= limit / 2; width -= step) {
        bool balanced = true;
        for (const int length : paragraphs) {
            const int count = lines(length, width);
            if (count > lines(length, limit)) balanced = false;
            if (count > 1 && length - (count - 1) * width < width / 4) balanced = false;
        }
        if (balanced) return width;
    }
    return limit;
}

// The informative text at its natural width up to 40 characters of the
// box's font (within half of the screen), and beyond that at a width where
// its lines come out even: a box as wide as a short message would wrap it
// every few words, and a fixed width leaves a word's end alone on a line.
void WidenForNotes(QMessageBox& box, const QString& informative) {
    auto* layout = qobject_cast<QGridLayout*>(box.layout());
    if (!layout) return;
    const QFontMetrics metrics = box.fontMetrics();
    const QRect screen = box.screen() ? box.screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    std::vector<int> paragraphs;
    for (const QString& line : informative.split(u'\n')) {
        paragraphs.push_back(metrics.horizontalAdvance(line));
    }
    const int character = metrics.horizontalAdvance(QStringLiteral("あ"));
    const int limit = std::min(40 * character, screen.width() / 2);
    // A character to spare: the label breaks lines where the script allows,
    // a little before the full width.
    const int width = BalancedWidth(paragraphs, limit, character) + character;
    // Under the informative text's own column, so that the icon's column
    // does not take a part of it.
    int row = 0, column = 0, rowSpan = 1, columnSpan = layout->columnCount();
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        const int index = layout->indexOf(label);
        if (index >= 0) layout->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    }
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    layout->rowCount(), column, 1, columnSpan);
}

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

QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The real box for `request`, run to its end; the button pressed.
int RunMessageBox(const MessageBoxRequest& request, DWORD helpContext) {
    QWidget* ownerWidget = detail::WidgetFromHandle(request.owner);
    QMessageBox box(ownerWidget);
    box.setWindowTitle(Utf8(request.caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(Utf8(request.text));
    box.setIcon(IconOf(request.type));
    if (!request.notes.informative.empty()) box.setInformativeText(Utf8(request.notes.informative));
    if (!request.notes.details.empty()) {
        box.setDetailedText(Utf8(request.notes.details));
        SizeDetails(box, Utf8(request.notes.details));
    }
    box.setWindowModality(ownerWidget ? Qt::WindowModal : Qt::ApplicationModal);
    KeepCentred keepCentred;
    box.installEventFilter(&keepCentred);
    std::optional<InputGuard> guard;
    if (request.inputGuarded) guard.emplace(&box, detail::BoxInputGuard());
    SwallowEscape swallowEscape;
    AskForHelp askForHelp(helpContext);
    box.installEventFilter(&askForHelp);
    const bool yesNo = (request.type & MB_TYPEMASK) == MB_YESNO;
    QPushButton* yes = nullptr;
    if (yesNo) {
        yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
        box.setDefaultButton((request.type & MB_DEFMASK) == MB_DEFBUTTON2 ? no : yes);
        box.installEventFilter(&swallowEscape);
    } else {
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
    }
    // Last: the box lays itself out anew as its parts are set.
    if (!request.notes.informative.empty()) WidenForNotes(box, Utf8(request.notes.informative));
    box.exec();
    if (yesNo) return box.clickedButton() == yes ? IDYES : IDNO;
    return IDOK;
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
    return ShowMessageBox(owner, text, caption, type, helpContext, BoxNotes{});
}

int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type,
                   DWORD helpContext, const BoxNotes& notes) {
    if (!detail::OnUiThread()) {
        // Work on another thread (RunWorkOffUiThread) waits here while the
        // UI thread shows the box; once the user has cancelled the work, the
        // boxes it still asks for are not worth an answer.
        if (WorkCancelled(CurrentWorkMonitor())) return IDOK;
        int answer = IDOK;
        const std::string textCopy(text);
        const std::string captionCopy(caption);
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                const detail::ProgressWindowsAside aside;
                answer = ShowMessageBox(owner, textCopy, captionCopy, type, helpContext, notes);
            },
            Qt::BlockingQueuedConnection);
        return answer;
    }
    MessageBoxRequest request{owner, std::string(text),     std::string(caption), type,
                              notes, detail::TakeBoxGuard()};
    if (const auto& answer = Responder().messageBox) return answer(request);
    return RunMessageBox(request, helpContext);
}

}  // namespace vexlo::fw
