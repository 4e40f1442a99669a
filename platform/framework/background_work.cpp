// The worker thread of RunWorkOffUiThread and the input block of its owner.
#include "platform/framework/background_work.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "platform/framework/framework_internal.h"

namespace vexlo::fw {
namespace detail {
namespace {

std::vector<QPointer<QWidget>>& BlockedWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

using Clock = std::chrono::steady_clock;

struct BoxGuardState {
    bool nextBoxGuarded = false;
    std::chrono::milliseconds guard{500};
};
BoxGuardState& BoxGuard() {
    static BoxGuardState state;
    return state;
}

struct AsideState {
    int scopes = 0;
    Clock::time_point lastEnded{};
};
AsideState& Aside() {
    static AsideState state;
    return state;
}

std::vector<QPointer<QWidget>>& ProgressWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

// A window taken off the screen for a box is away for `showAfter` after the
// last box ended, as work that has just begun is.
bool KeptAside(std::chrono::milliseconds showAfter) {
    return Aside().scopes > 0 || Clock::now() - Aside().lastEnded < showAfter;
}

}  // namespace

bool OnUiThread() { return !qApp || QThread::currentThread() == qApp->thread(); }

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

void GuardNextBox() { BoxGuard().nextBoxGuarded = true; }
bool TakeBoxGuard() { return std::exchange(BoxGuard().nextBoxGuarded, false); }
void DropBoxGuard() { BoxGuard().nextBoxGuarded = false; }
std::chrono::milliseconds BoxInputGuard() { return BoxGuard().guard; }

ProgressWindowsAside::ProgressWindowsAside() {
    ++Aside().scopes;
    for (const QPointer<QWidget>& window : ProgressWindows()) {
        if (window && window->isVisible()) {
            window->hide();
            GuardNextBox();
        }
    }
}

ProgressWindowsAside::~ProgressWindowsAside() {
    --Aside().scopes;
    Aside().lastEnded = Clock::now();
}

bool SwallowBlockedInput(QObject* receiver, QEvent* event) {
    if (BlockedWindows().empty() || !receiver->isWidgetType() || !IsUserInput(event->type())) {
        return false;
    }
    QWidget* window = static_cast<QWidget*>(receiver)->window();
    for (const QPointer<QWidget>& blocked : BlockedWindows()) {
        if (blocked == window) {
            // A close request that nobody refuses closes the window.
            event->ignore();
            return true;
        }
    }
    return false;
}

}  // namespace detail

namespace {

class InputBlock {
public:
    explicit InputBlock(QWidget* window) {
        if (window) detail::BlockedWindows().push_back(window);
        active_ = window != nullptr;
    }
    ~InputBlock() {
        if (active_) detail::BlockedWindows().pop_back();
    }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    bool active_;
};

// The window that shows the progress of one piece of work and asks it to
// stop. Esc, the close button and the cancel button all cancel; only the end
// of the work closes it.
class ProgressWindow : public QDialog {
public:
    // `cancel` asks the work to stop; false when the work refused (it is
    // finishing its result).
    ProgressWindow(QWidget* owner, const ProgressWindowDesign& design, std::function<bool()> cancel)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
          design_(design),
          cancel_(std::move(cancel)) {
        setObjectName(QStringLiteral("vexlo_progress_window"));
        setWindowTitle(QString::fromStdString(design.caption));
        if (owner) setFont(owner->font());
        auto* layout = new QVBoxLayout(this);
        phase_ = new QLabel(this);
        phase_->setObjectName(QStringLiteral("phase"));
        bar_ = new QProgressBar(this);
        bar_->setRange(0, kBarSteps);
        bar_->setTextVisible(true);
        times_ = new QLabel(this);
        times_->setObjectName(QStringLiteral("times"));
        button_ = new QPushButton(QString::fromStdString(design.cancelText), this);
        button_->setAutoDefault(false);
        layout->addWidget(phase_);
        layout->addWidget(bar_);
        layout->addWidget(times_);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(button_);
        layout->addLayout(row);
        setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        connect(button_, &QPushButton::clicked, this, [this] { Cancel(); });
    }

    void Show(const WorkProgress& progress, const WorkMonitor::Snapshot& snapshot,
              std::chrono::seconds elapsed, std::optional<std::chrono::seconds> left) {
        // A commit that begins before the result is complete (a file written
        // in place) has its own words while the rest is written.
        rewriting_ = snapshot.committing && snapshot.phase == WorkPhase::Writing &&
                     snapshot.done < snapshot.total && !design_.rewritingText.empty();
        if (snapshot.committing) Finishing();
        if (finishing_ && !cancelling_) SetPhase(FinishingText());
        if (!cancelling_ && !finishing_) SetPhase(progress.phase);
        bar_->setValue(static_cast<int>(std::clamp(progress.fraction, 0.0, 1.0) * kBarSteps));
        if (design_.timeText)
            times_->setText(QString::fromStdString(design_.timeText(elapsed, left)));
        if (!isVisible()) {
            adjustSize();
            setFixedSize(size());
            if (QWidget* owner = parentWidget()) {
                move(owner->frameGeometry().center() - rect().center());
            }
            show();
            activateWindow();
        }
    }

    void reject() override { Cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        Cancel();
    }

private:
    static constexpr int kBarSteps = 1000;

    void Cancel() {
        if (cancelling_ || finishing_) return;
        if (!cancel_()) {
            Finishing();
            return;
        }
        cancelling_ = true;
        button_->setEnabled(false);
        SetPhase(design_.cancellingText);
    }

    // The result is taking its place: it can only be finished now.
    void Finishing() {
        if (cancelling_ || finishing_) return;
        finishing_ = true;
        button_->setEnabled(false);
        SetPhase(FinishingText());
    }

    // A phase's words that need more room than the window has (a second
    // line) make the window grow; it never shrinks while it is shown.
    void SetPhase(const std::string& words) {
        const QString text = QString::fromStdString(words);
        if (phase_->text() == text) return;
        phase_->setText(text);
        if (!isVisible()) return;
        const QSize wanted = sizeHint().expandedTo(size());
        if (wanted != size()) setFixedSize(wanted);
    }

    [[nodiscard]] const std::string& FinishingText() const {
        return rewriting_ ? design_.rewritingText : design_.finishingText;
    }

    const ProgressWindowDesign& design_;
    std::function<bool()> cancel_;
    QLabel* phase_;
    QProgressBar* bar_;
    QLabel* times_;
    QPushButton* button_;
    bool cancelling_ = false;
    bool finishing_ = false;
    bool rewriting_ = false;
};

void RunOnWorker(CWnd& owner, WorkMonitor* monitor, const std::function<void()>& work,
                 const std::function<void()>& everyPoll, std::chrono::milliseconds pollEvery) {
    QWidget* ownerWidget = owner.Widget();
    const InputBlock block(ownerWidget ? ownerWidget->window() : nullptr);
    QEventLoop loop;
    QTimer poll;
    if (everyPoll) {
        poll.setInterval(pollEvery);
        QObject::connect(&poll, &QTimer::timeout, &loop, everyPoll);
        poll.start();
    }
    std::thread worker([&] {
        {
            // The platform's long loops find the monitor on their own thread.
            const ScopedWorkMonitor installed(monitor);
            work();
        }
        // Queued: the loop runs on the UI thread, and a quit posted before it
        // started still ends it once it does.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

}  // namespace

void RunWorkOffUiThread(CWnd& owner, const std::function<void()>& work) {
    RunOnWorker(owner, nullptr, work, {}, {});
}

void RunWorkOffUiThread(CWnd& owner, WorkMonitor& monitor, const ProgressWindowDesign& design,
                        const std::function<void()>& work) {
    using detail::Clock;
    const Clock::time_point started = Clock::now();
    std::unique_ptr<ProgressWindow> window;
    const auto everyPoll = [&] {
        const auto elapsed = Clock::now() - started;
        if (elapsed < design.showAfter || detail::KeptAside(design.showAfter)) return;
        if (!window) {
            window = std::make_unique<ProgressWindow>(owner.Widget(), design,
                                                      [&monitor] { return monitor.Cancel(); });
            detail::ProgressWindows().push_back(window.get());
        }
        const WorkMonitor::Snapshot snapshot = monitor.Current();
        const WorkProgress progress = design.describe ? design.describe(snapshot) : WorkProgress{};
        // The time left, from the pace so far, once there is a pace to go by.
        std::optional<std::chrono::seconds> left;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        if (progress.fraction >= 0.02 && progress.fraction < 1 && seconds >= 1) {
            left = std::chrono::seconds(static_cast<long long>(
                seconds * (1 - progress.fraction) / progress.fraction + 0.5));
        }
        window->Show(progress, snapshot, std::chrono::duration_cast<std::chrono::seconds>(elapsed),
                     left);
    };
    // The box that follows this work (its result) is the next one.
    detail::DropBoxGuard();
    RunOnWorker(owner, &monitor, work, everyPoll, design.pollEvery);
    if (window) {
        std::erase(detail::ProgressWindows(), QPointer<QWidget>(window.get()));
        if (window->isVisible()) detail::GuardNextBox();
        window->hide();
    }
}

std::chrono::milliseconds SetBoxInputGuard(std::chrono::milliseconds guard) {
    return std::exchange(detail::BoxGuard().guard, guard);
}

void GuardNextMessageBox() { detail::GuardNextBox(); }

QWidget* CurrentProgressWindow() {
    auto& windows = detail::ProgressWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (*it && (*it)->isVisible()) return *it;
    }
    return nullptr;
}

}  // namespace vexlo::fw
