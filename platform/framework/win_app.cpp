// The application object, start-up and the framework's own messages.
#include <QApplication>
#include <filesystem>
#include <system_error>

#include "platform/framework/framework_internal.h"
#include "platform/framework/help.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/translation.h"
#include "platform/framework/win_app.h"

namespace {

CWinApp*& CurrentApp() {
    static CWinApp* app = nullptr;
    return app;
}

std::string ExecutablePath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// The framework's string table.
const char* FrameworkString(UINT id) {
    switch (id) {
        // Translated where they are shown, as every box text is.
        case AFX_IDP_FAILED_TO_LAUNCH_HELP:
            return QT_TRANSLATE_NOOP("MessageBox", "ﾍﾙﾌﾟの起動に失敗しました。");
        case AFX_IDP_PARSE_INT:
            return QT_TRANSLATE_NOOP("MessageBox", "整数を入力してください。");
        default:
            return nullptr;
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR appName)
    : vexlo::AppProfile(appName ? std::string(appName) : vexlo::ApplicationNameFromExecutable()) {
    CurrentApp() = this;
    SetNamesFromExecutable();
}

CWinApp::~CWinApp() {
    if (CurrentApp() == this) CurrentApp() = nullptr;
}

void CWinApp::SetNamesFromExecutable() {
    // The name is the executable's base name (the program has no title
    // string); the help file is the executable's path with ".HLP", in the
    // language shown.
    m_pszAppName = ApplicationName().c_str();
    exeName_ = vexlo::ApplicationNameFromExecutable();
    m_pszExeName = exeName_.c_str();
    std::filesystem::path helpPath = ExecutablePath();
    // Its English version ends in ".en.HLP".
    helpPath.replace_extension(vexlo::fw::HelpFileEnding());
    helpFilePath_ = helpPath.string();
    m_pszHelpFilePath = helpFilePath_.c_str();
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() { return QApplication::exec(); }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::OnHelp() {
    // The active dialog's topic: 0x20000 plus its template number.
    CDialog* dialog = vexlo::fw::detail::ActiveDialog();
    if (!dialog) return;
    WinHelp(HID_BASE_RESOURCE + dialog->m_nIDHelp, HELP_CONTEXT);
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
    QWidget* owner = vexlo::fw::detail::DefaultOwnerWidget();
    if (!::WinHelpA(vexlo::fw::detail::HandleFromWidget(owner), m_pszHelpFilePath, command, data)) {
        AfxMessageBox(AFX_IDP_FAILED_TO_LAUNCH_HELP, MB_OK | MB_ICONWARNING);
    }
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIcon(id); }

CWinApp* AfxGetApp() { return CurrentApp(); }

int AfxWinMain() {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->SetNamesFromExecutable();
    vexlo::fw::ShowPlatformMessageBoxes();
    int status = 0;
    if (app->InitInstance()) status = app->Run();
    const int exitStatus = app->ExitInstance();
    vexlo::SetMessageBoxHandler({});
    return status != 0 ? status : exitStatus;
}

namespace vexlo::fw {

void ShowPlatformMessageBoxes() {
    vexlo::SetMessageBoxHandler(
        [](HWND owner, std::string_view text, std::string_view caption, UINT type) {
            return ShowMessageBox(owner, text, caption, type);
        });
}

}  // namespace vexlo::fw

int AfxMessageBox(LPCSTR text, UINT type) {
    QWidget* owner = vexlo::fw::detail::DefaultOwnerWidget();
    return vexlo::fw::ShowMessageBox(vexlo::fw::detail::HandleFromWidget(owner), text ? text : "",
                                     vexlo::fw::detail::ApplicationCaption(), type);
}

int AfxMessageBox(UINT promptId, UINT type) {
    const char* text = FrameworkString(promptId);
    if (!text) text = vexlo::fw::FindResourceString(promptId);
    // F1 in the box asks for the message's own topic, except in the message
    // that says help could not be started.
    const DWORD helpContext =
        promptId == AFX_IDP_FAILED_TO_LAUNCH_HELP ? 0 : HID_BASE_PROMPT + promptId;
    QWidget* owner = vexlo::fw::detail::DefaultOwnerWidget();
    return vexlo::fw::ShowMessageBox(vexlo::fw::detail::HandleFromWidget(owner), text ? text : "",
                                     vexlo::fw::detail::ApplicationCaption(), type, helpContext);
}

void AfxEnableControlContainer() {}

BOOL Enable3dControlsStatic() { return FALSE; }
