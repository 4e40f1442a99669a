#include "ui/extract_dlg.h"

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "settings/choice_tables.h"
#include "settings/settings_store.h"
#include "ui/about_dlg.h"
#include "ui/extract_progress.h"
#include "ui/extract_report.h"

using vexlo::AssignChoiceTables;
using vexlo::BitsChoices;
using vexlo::BitsIndex;
using vexlo::ChannelChoices;
using vexlo::ChannelIndex;
using vexlo::ChoiceEntry;
using vexlo::ChoiceRow;
using vexlo::RateChoices;
using vexlo::RateIndex;

CExtractDlg::CExtractDlg(CWnd* pParent) : CDialog(CExtractDlg::IDD, pParent), m_nWaveBuffer(0) {
    m_hAppIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIcon(IDR_MAINFRAME);
}

void CExtractDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_RATE, m_comboRate);
    DDX_Control(pDX, IDC_CHANNELS, m_comboChannels);
    DDX_Control(pDX, IDC_BITS, m_comboBits);
    DDX_Text(pDX, IDC_AVI_PATH, m_strAviPath);
    DDX_Text(pDX, IDC_WAVE_PATH, m_strWavePath);
    DDX_Text(pDX, IDC_WAVE_BUFFER, m_nWaveBuffer);
}

BEGIN_MESSAGE_MAP(CExtractDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DESTROY()
    ON_WM_DROPFILES()
    ON_BN_CLICKED(IDC_BROWSE_AVI, &CExtractDlg::OnBrowseAvi)
    ON_BN_CLICKED(IDC_BROWSE_WAVE, &CExtractDlg::OnBrowseWave)
    ON_BN_CLICKED(IDC_EXTRACT, &CExtractDlg::OnExtract)
END_MESSAGE_MAP()

BOOL CExtractDlg::OnInitDialog() {
    // The framework's part attaches the three lists and shows the
    // construction values.
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hAppIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hAppIcon));

    AssignChoiceTables();
    m_comboChannels.AddString(ChannelChoices[0].label.c_str());
    m_comboBits.AddString(BitsChoices[0].label.c_str());
    m_comboChannels.AddString(ChannelChoices[1].label.c_str());
    m_comboBits.AddString(BitsChoices[1].label.c_str());
    for (const ChoiceEntry& rate : RateChoices) m_comboRate.AddString(rate.label.c_str());

    const vexlo::DialogSettings settings = vexlo::LoadDialogSettings(*AfxGetApp());
    m_strAviPath = CString(settings.aviPath);
    m_strWavePath = CString(settings.wavePath);
    m_nWaveBuffer = settings.waveBuffer;
    ChannelIndex = settings.channelIndex;
    BitsIndex = settings.bitsIndex;
    RateIndex = settings.rateIndex;

    // A stored index outside its list leaves that list without a selection.
    m_comboChannels.SetCurSel(ChannelIndex);
    m_comboBits.SetCurSel(BitsIndex);
    m_comboRate.SetCurSel(RateIndex);

    UpdateData(FALSE);
    // Files dropped from the desktop fill the path fields.
    DragAcceptFiles(TRUE);
    return TRUE;  // the focus goes to the first tab stop, "終了"
}

BOOL CExtractDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN) {
        if (pMsg->wParam == VK_RETURN) {
            OnExtract();
            return TRUE;
        }
        if (pMsg->wParam == VK_ESCAPE) return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

void CExtractDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CExtractDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Minimized: the icon centred in the client area.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hAppIcon);
}

HCURSOR CExtractDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hAppIcon); }

void CExtractDlg::OnDestroy() {
    CDialog::OnDestroy();

    // The result is not looked at: a buffer-size field without an integer
    // keeps the last valid value, the paths are taken in all the same.
    UpdateData(TRUE);
    if (m_nWaveBuffer < 1) m_nWaveBuffer = vexlo::kSubstituteWaveBuffer;

    ChannelIndex = m_comboChannels.GetCurSel();
    BitsIndex = m_comboBits.GetCurSel();
    RateIndex = m_comboRate.GetCurSel();

    vexlo::DialogSettings settings;
    settings.aviPath = m_strAviPath.Str();
    settings.wavePath = m_strWavePath.Str();
    settings.waveBuffer = m_nWaveBuffer;
    settings.channelIndex = ChannelIndex;
    settings.bitsIndex = BitsIndex;
    settings.rateIndex = RateIndex;
    // Settings that cannot be kept are told of once per run, in a box of our own.
    if (!vexlo::SaveDialogSettings(*AfxGetApp(), settings)) {
        if (const auto text = vexlo::ReportUnsavedSettings(*AfxGetApp()))
            AfxMessageBox(text->c_str(), MB_OK);
    }
}

void CExtractDlg::OnDropFiles(HDROP hDropInfo) {
    // Only the first of several files counts. It lands in the WAVE field when
    // dropped on that field, in the AVI field anywhere else; it replaces the
    // field's text, as browsing does, but leaves the other fields alone.
    const UINT length = DragQueryFile(hDropInfo, 0, nullptr, 0);
    if (length > 0) {
        std::string path(length + 1, '\0');
        DragQueryFile(hDropInfo, 0, path.data(), length + 1);
        path.resize(length);
        POINT point;
        DragQueryPoint(hDropInfo, &point);
        CWnd* target = ChildWindowFromPoint(point);
        const int field =
            target && target == GetDlgItem(IDC_WAVE_PATH) ? IDC_WAVE_PATH : IDC_AVI_PATH;
        if (CWnd* edit = GetDlgItem(field)) edit->SetWindowText(path.c_str());
    }
    DragFinish(hDropInfo);
}

void CExtractDlg::OnBrowseAvi() {
    CFileDialog dlg(TRUE, nullptr, nullptr,
                    OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    "AVIﾌｧｲﾙ(*.avi)|*.avi||");
    if (dlg.DoModal() != IDOK) return;
    m_strAviPath = dlg.GetPathName();
    // Pushes all three members out, so unsaved typing in the other fields
    // gives way to what they held.
    UpdateData(FALSE);
}

void CExtractDlg::OnBrowseWave() {
    // Without OFN_FILEMUSTEXIST: the output usually does not exist yet.
    CFileDialog dlg(FALSE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                    "WAVEﾌｧｲﾙ(*.wav)|*.wav||");
    if (dlg.DoModal() != IDOK) return;
    m_strWavePath = dlg.GetPathName();
    UpdateData(FALSE);
}

void CExtractDlg::OnExtract() {
    // A field without an integer has been told about by the exchange; the
    // command goes on with the last valid value.
    UpdateData(TRUE);
    if (m_nWaveBuffer < 1) m_nWaveBuffer = vexlo::kSubstituteWaveBuffer;
    UpdateData(FALSE);

    ChannelIndex = m_comboChannels.GetCurSel();
    BitsIndex = m_comboBits.GetCurSel();
    RateIndex = m_comboRate.GetCurSel();

    // A list without a selection (an index restored from the settings that
    // lay outside it) names no row: the user is asked to choose one.
    const std::optional<ChoiceEntry> channels = ChoiceRow(ChannelChoices, ChannelIndex);
    const std::optional<ChoiceEntry> bits = ChoiceRow(BitsChoices, BitsIndex);
    const std::optional<ChoiceEntry> rate = ChoiceRow(RateChoices, RateIndex);
    struct Missing {
        bool missing;
        LPCSTR prompt;
        CComboBox& list;
    };
    const Missing lists[] = {
        {!channels, "「チャンネル」を選択してください。", m_comboChannels},
        {!bits, "「量子化ビット数」を選択してください。", m_comboBits},
        {!rate, "「サンプリングレート」を選択してください。", m_comboRate},
    };
    for (const Missing& list : lists) {
        if (!list.missing) continue;
        MessageBox(list.prompt, "エラー", MB_OK);
        list.list.SetFocus();
        return;
    }

    if (MessageBox("抽出しますか？", "確認", MB_YESNO) != IDYES) return;

    // The extraction runs off the UI thread so that the window stays alive;
    // the dialog takes no input until it returns. The platform's record of
    // the failure and of tolerated damage is the worker's: it is taken there
    // and handed over.
    const vexlo::ExtractRequest request{m_strAviPath.Str(), m_strWavePath.Str(), m_nWaveBuffer,
                                        channels->value,    bits->value,         rate->value};
    int result = 0;
    std::optional<vexlo::PlatformError> failure;
    std::vector<std::string> warnings;
    vexlo::WorkMonitor monitor;
    vexlo::ui::ExtractionProgress progress;
    vexlo::fw::RunWorkOffUiThread(*this, monitor, vexlo::ui::ExtractionWindowDesign(progress), [&] {
        result = ExtractWave(request.aviPath, request.wavePath, request.waveBufferSize,
                             request.channels, request.bitsPerSample, request.samplesPerSec);
        if (const vexlo::PlatformError* error = vexlo::LastPlatformError()) failure = *error;
        warnings = vexlo::TakePlatformWarnings();
    });
    if (failure) {
        vexlo::SetLastPlatformError(*failure);
    } else {
        vexlo::ClearLastPlatformError();
    }
    // Cancelled: the work left nothing behind, and the user needs no box to
    // say so. Work that had finished before the request took effect is
    // reported as usual.
    if (result != 1 && (monitor.Cancelled() ||
                        (failure && failure->category == vexlo::ErrorCategory::Cancelled))) {
        return;
    }

    // The boxes' texts stay as they are; the details say why, or what damage
    // the extraction got over.
    if (result == 1) {
        MessageBox("抽出に成功しました。", "確認", MB_OK, vexlo::ui::WarningDetails(warnings));
    } else {
        MessageBox("抽出できませんでした。", "エラー", MB_OK,
                   vexlo::ui::FailureDetails(failure ? &*failure : nullptr));
    }
}
