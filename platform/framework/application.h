// Qt's application object as the framework needs it: every key press for a
// dialog or one of its controls is offered to the dialog's PreTranslateMessage
// before Qt delivers it, and the dialog font's face resolves to an installed
// Japanese proportional Gothic. Qt's own texts are shown in Japanese (when its
// translations are installed) until the program chooses its language
// (translation.h).
#pragma once

#include <QApplication>

namespace vexlo::fw {

class FrameworkApplication : public QApplication {
public:
    FrameworkApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// The faces that stand in for the dialog font "ＭＳ Ｐゴシック", best first.
void InstallFontSubstitutions();

}  // namespace vexlo::fw
