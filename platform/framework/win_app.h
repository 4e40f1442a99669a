// The application object and the framework's start-up. A program defines one
// global object of a class derived from CWinApp; its constructor makes it the
// current application (AfxGetApp). AfxWinMain, called from main once Qt's
// application object exists, sets the names and runs InitInstance.
#pragma once

#include <string>

#include "platform/framework/wnd.h"
#include "platform/registry/app_profile.h"

constexpr UINT HELP_CONTEXT = 0x0001;
// The framework's own message strings.
constexpr UINT AFX_IDP_FAILED_TO_LAUNCH_HELP = 0xF107;
constexpr UINT AFX_IDP_PARSE_INT = 0xF110;
// Help contexts: 0x20000 + a dialog template, 0x30000 + a framework message.
constexpr DWORD HID_BASE_RESOURCE = 0x20000;
constexpr DWORD HID_BASE_PROMPT = 0x30000;

class CWinApp : public CCmdTarget, public vexlo::AppProfile {
public:
    // A null name: the executable's base name (AppProfile).
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;

    // Runs the program; FALSE ends it without a message loop.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // ID_HELP: asks the help viewer for the active dialog's topic; tells the
    // user "ﾍﾙﾌﾟの起動に失敗しました。" when it cannot be shown.
    void OnHelp();
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);

    HICON LoadIcon(UINT id) const;

    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszExeName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    CWnd* m_pMainWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend int AfxWinMain();
    void SetNamesFromExecutable();

    std::string exeName_;
    std::string helpFilePath_;
};

// The current application, or null before its constructor ran.
CWinApp* AfxGetApp();

// The framework's start-up: names and help path from the executable, message
// boxes of the platform layer shown as real boxes, then InitInstance, Run when
// it returned TRUE, ExitInstance. Returns the process exit status.
int AfxWinMain();

namespace vexlo::fw {
// The platform layer's boxes (MessageBoxA, the engine's) become real modal
// boxes, shown from the UI thread whichever thread asks. AfxWinMain does this.
void ShowPlatformMessageBoxes();
}  // namespace vexlo::fw

// A message box of the framework, captioned with the application's name and
// owned by the active dialog.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);
int AfxMessageBox(UINT promptId, UINT type = MB_OK);

// OLE control hosting and 3-D control drawing: the dialogs here host no OLE
// controls and Qt draws every control itself, so both change nothing.
void AfxEnableControlContainer();
BOOL Enable3dControlsStatic();
