// The worker thread of RunWorkOffUiThread and the input block of its owner.
#include "background_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <thread>

#include "framework_internal.h"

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

}  // namespace

void RunWorkOffUiThread(CWnd& owner, const std::function<void()>& work) {
    QWidget* ownerWidget = owner.Widget();
    const InputBlock block(ownerWidget ? ownerWidget->window() : nullptr);
    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Queued: the loop runs on this thread, and a quit posted before it
        // started still ends it once it does.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

}  // namespace vexlo::fw
