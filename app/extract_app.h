// The application: one modal run of the main dialog.
#pragma once

#include "platform/framework/framework.h"

class CExtractApp : public CWinApp {
public:
    CExtractApp();
    ~CExtractApp() override = default;

    // Fixes the settings' registry key, runs the main dialog and returns FALSE:
    // the program ends when the dialog closes.
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
