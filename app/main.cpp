// The program's entry: Qt's application object, the resources, then the
// framework's start-up, which runs CExtractApp::InitInstance.
#include <QLocale>

#include "app/extract_app.h"
#include "platform/file/termination.h"
#include "resources/resource.h"

CExtractApp theApp;

int main(int argc, char** argv) {
    vexlo::file::InstallTerminationHandling();
    // Arguments change nothing, Qt's own options (-platform, -style, -reverse)
    // included: Qt is given the program's name alone.
    char programName[] = "Vexlo";
    char* qtArguments[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgumentCount = 1;
    vexlo::fw::FrameworkApplication application(qtArgumentCount, qtArguments);
    // The desktop entry's name, so that a Wayland compositor finds the icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vexlo"));
    vexlo::fw::SetResourceTable(&VexloResources());
    // The language the system asks for: Japanese (the program's own) for ja
    // and for the plain C locale, English for every other.
    vexlo::fw::ShowLanguage(vexlo::fw::LanguageFor(QLocale::system().uiLanguages()),
                            vexlo::fw::CatalogueFolders());
    const int status = AfxWinMain();
    vexlo::file::ReRaiseTerminationSignal();  // a signal that stopped the work ends the program by
                                              // it
    return status;
}
