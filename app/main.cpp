// The program's entry: Qt's application object, the resources, then the
// framework's start-up, which runs CExtractApp::InitInstance. Without a
// display the program says so in one line and ends with status 1; --help
// and --version need none.
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/display_check.h"
#include "app/extract_app.h"
#include "platform/file/termination.h"
#include "resources/resource.h"
#include "vexlo_version.h"

CExtractApp theApp;

namespace {

constexpr char kUsage[] =
    "Usage: Vexlo [--help | --version]\n"
    "The Vexlo dialog: takes the audio track out of a video file and writes it as a\n"
    "WAVE file. The files and the format are chosen in the dialog; other arguments\n"
    "are ignored. To open a file in the dialog: vexlo-open FILE. Without a display,\n"
    "the command-line tool vexlo-extract does the same (man vexlo-extract).\n";

// What Qt says while its platform starts, held back: when the start fails,
// one line of ours replaces it all; when it succeeds, it is said as usual.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, QByteArray(context.category ? context.category : ""), text});
        return;
    }
    // Qt could start no platform and would abort with a core dump now.
    bool pluginNotLoaded = false;
    bool displayUnreachable = false;
    for (const HeldMessage& held : heldMessages) {
        // "Could not load the Qt platform plugin", "Could not find the Qt platform plugin"
        pluginNotLoaded |= held.text.contains(QStringLiteral("the Qt platform plugin"));
        displayUnreachable |= held.text.contains(QStringLiteral("could not connect to display"));
    }
    // Without the connection's own message (logging rules may hide it), a
    // platform that needs a display failed for the want of one.
    if (vexlo::app::PlatformNeedsDisplay() && (displayUnreachable || !pluginNotLoaded)) {
        const std::string line =
            vexlo::app::NoDisplayLine("Vexlo", vexlo::app::UnreachableDisplayReason(), "Vexlo");
        std::fprintf(stderr, "%s\n", line.c_str());
    } else {
        for (const HeldMessage& held : heldMessages)
            std::fprintf(stderr, "%s\n", qPrintable(held.text));
        std::fprintf(stderr, "Vexlo: %s\n", qPrintable(text));
    }
    std::fflush(stderr);
    ::_exit(1);
}

// Says the held messages as Qt would have said them.
void ReleaseStartMessages() {
    for (const HeldMessage& held : heldMessages) {
        QMessageLogger logger(nullptr, 0, nullptr, held.category.constData());
        switch (held.type) {
            case QtDebugMsg:
                logger.debug("%s", qPrintable(held.text));
                break;
            case QtInfoMsg:
                logger.info("%s", qPrintable(held.text));
                break;
            case QtWarningMsg:
                logger.warning("%s", qPrintable(held.text));
                break;
            default:
                logger.critical("%s", qPrintable(held.text));
                break;
        }
    }
    heldMessages.clear();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("Vexlo " VEXLO_VERSION "\n" VEXLO_COPYRIGHT_NOTICE, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    if (const auto reason = vexlo::app::MissingDisplayReason()) {
        std::fprintf(stderr, "%s\n", vexlo::app::NoDisplayLine("Vexlo", *reason, "Vexlo").c_str());
        return 1;
    }
    vexlo::file::InstallTerminationHandling();
    // Arguments change nothing, Qt's own options (-platform, -style, -reverse)
    // included: Qt is given the program's name alone.
    char programName[] = "Vexlo";
    char* qtArguments[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int qtArgumentCount = 1;
    const QtMessageHandler previousHandler = qInstallMessageHandler(HoldStartMessage);
    vexlo::fw::FrameworkApplication application(qtArgumentCount, qtArguments);
    qInstallMessageHandler(previousHandler);
    ReleaseStartMessages();
    // The desktop entry's name, so that a Wayland compositor finds the icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tembrix.vexlo"));
    vexlo::fw::SetResourceTable(&VexloResources());
    const int status = AfxWinMain();
    vexlo::file::ReRaiseTerminationSignal();  // a signal that stopped the work ends the program by
                                              // it
    return status;
}
