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

#include "platform/framework/framework_internal.h"

namespace vexlo::fw {
namespace detail {
namespace {

std::vector<QPointer<QWidget>>& BlockedWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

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

}  // namespace

bool OnUiThread() { return !qApp || QThread::currentThread() == qApp->thread(); }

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
    ProgressWindow(QWidget* owner, const ProgressWindowDesign& design, std::function<void()> cancel)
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

    void Show(const WorkProgress& progress, std::chrono::seconds elapsed,
              std::optional<std::chrono::seconds> left) {
        if (!cancelling_) phase_->setText(QString::fromStdString(progress.phase));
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
        if (cancelling_) return;
        cancelling_ = true;
        cancel_();
        button_->setEnabled(false);
        phase_->setText(QString::fromStdString(design_.cancellingText));
    }

    const ProgressWindowDesign& design_;
    std::function<void()> cancel_;
    QLabel* phase_;
    QProgressBar* bar_;
    QLabel* times_;
    QPushButton* button_;
    bool cancelling_ = false;
};

std::vector<QPointer<QWidget>>& ProgressWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::unique_ptr<ProgressWindow> window;
    const auto everyPoll = [&] {
        const auto elapsed = Clock::now() - started;
        if (elapsed < design.showAfter) return;
        if (!window) {
            window = std::make_unique<ProgressWindow>(owner.Widget(), design,
                                                      [&monitor] { monitor.Cancel(); });
            ProgressWindows().push_back(window.get());
        }
        const WorkProgress progress =
            design.describe ? design.describe(monitor.Current()) : WorkProgress{};
        // The time left, from the pace so far, once there is a pace to go by.
        std::optional<std::chrono::seconds> left;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        if (progress.fraction >= 0.02 && progress.fraction < 1 && seconds >= 1) {
            left = std::chrono::seconds(static_cast<long long>(
                seconds * (1 - progress.fraction) / progress.fraction + 0.5));
        }
        window->Show(progress, std::chrono::duration_cast<std::chrono::seconds>(elapsed), left);
    };
    RunOnWorker(owner, &monitor, work, everyPoll, design.pollEvery);
    if (window) {
        std::erase(ProgressWindows(), QPointer<QWidget>(window.get()));
        window->hide();
    }
}

QWidget* CurrentProgressWindow() {
    for (auto it = ProgressWindows().rbegin(); it != ProgressWindows().rend(); ++it) {
        if (*it && (*it)->isVisible()) return *it;
    }
    return nullptr;
}

}  // namespace vexlo::fw
