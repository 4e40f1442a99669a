/*
 * Runs the program as one modal dialog: the registry key is set before the dialog is built, and
 * InitInstance blocks until it closes.
 */
#include "app/extract_app.h"

#include "ui/extract_dlg.h"

BEGIN_MESSAGE_MAP(CExtractApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CExtractApp::CExtractApp() : CWinApp(nullptr) {}

BOOL CExtractApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    SetRegistryKey("Tembrix");

    CExtractDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // No message loop follows: the process ends.
    return FALSE;
}
