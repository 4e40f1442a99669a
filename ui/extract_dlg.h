// The main dialog: the two paths, the buffer size and the three format lists;
// browsing, the Extract command, and the settings loaded when it opens and
// saved when it is destroyed.
#pragma once

#include "platform/framework/framework.h"
#include "resources/resource.h"

class CExtractDlg : public CDialog {
public:
    explicit CExtractDlg(CWnd* pParent = nullptr);
    ~CExtractDlg() override = default;

    enum { IDD = IDD_EXTRACT_DIALOG };

    // Dialog data, bound to the controls by DoDataExchange.
    CComboBox m_comboRate;      // 1004
    CComboBox m_comboChannels;  // 1003
    CComboBox m_comboBits;      // 1005
    CString m_strAviPath;       // 1000
    CString m_strWavePath;      // 1001
    int m_nWaveBuffer;          // 1002

    // Enter runs the Extract command from any control; Esc does nothing.
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    HICON m_hAppIcon;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnDestroy();
    void OnDropFiles(HDROP hDropInfo);
    void OnBrowseAvi();
    void OnBrowseWave();
    void OnExtract();

    DECLARE_MESSAGE_MAP()
};
