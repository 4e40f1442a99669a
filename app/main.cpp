// The program's entry: Qt's application object, the resources, then the
// framework's start-up, which runs CExtractApp::InitInstance.
#include "app/extract_app.h"
#include "resources/resource.h"

CExtractApp theApp;

int main(int argc, char** argv) {
    vexlo::fw::FrameworkApplication application(argc, argv);
    // The desktop entry's name, so that a Wayland compositor finds the icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vexlo"));
    vexlo::fw::SetResourceTable(&VexloResources());
    return AfxWinMain();
}
