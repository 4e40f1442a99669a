// Qt's application object with the dialogs' key filter.
#include <QContextMenuEvent>
#include <QFont>
#include <QKeyEvent>
#include <QWidget>

#include "platform/framework/accessibility.h"
#include "platform/framework/application.h"
#include "platform/framework/framework_internal.h"
#include "platform/framework/translation.h"

namespace vexlo::fw {

void InstallFontSubstitutions() {
    // The dialog font names a proportional Japanese Gothic; IPA's proportional
    // Gothic is the one the install script brings, the others are kin.
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic"),
                                QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                                QStringLiteral("IPAGothic")});
}

FrameworkApplication::FrameworkApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstallFontSubstitutions();
    InstallAccessibleControls();
    // The program's own language until the program chooses one
    // (ShowLanguage): Qt's own windows (the file dialogs) in Japanese too.
    ShowLanguage(Language::Japanese, {});
}

bool FrameworkApplication::notify(QObject* receiver, QEvent* event) {
    // A window whose work runs on another thread waits for it, untouched.
    if (detail::SwallowBlockedInput(receiver, event)) return true;
    // The user is back at a dialog: a box that comes later does not follow
    // the progress window any more.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) &&
        receiver->isWidgetType() &&
        detail::DialogForWindow(static_cast<QWidget*>(receiver)->window())) {
        detail::DropBoxGuard();
    }
    // Every key press for a dialog or one of its controls goes to the dialog's
    // PreTranslateMessage first, once, before Qt delivers it (and before Qt
    // passes it on to parent widgets).
    // The Menu key opens a dialog's system menu from its key press (the
    // dialog's PreTranslateMessage); the context menu that some window
    // systems make of the same key would open a second one.
    if (event->type() == QEvent::ContextMenu && receiver->isWidgetType() &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard &&
        detail::DialogForWindow(static_cast<QWidget*>(receiver)->window())) {
        return true;
    }
    if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        if (CDialog* dialog = detail::DialogForWindow(widget->window())) {
            MSG message;
            if (detail::KeyMessageFromEvent(*static_cast<QKeyEvent*>(event), widget, message) &&
                dialog->PreTranslateMessage(&message)) {
                return true;
            }
        }
    }
    return QApplication::notify(receiver, event);
}

}  // namespace vexlo::fw
