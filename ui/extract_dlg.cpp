#include "ui/extract_dlg.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/extract_wave.h"
#include "engine/extraction_outcome.h"
#include "engine/wave_file_writer.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/file/output_check.h"
#include "settings/choice_tables.h"
#include "settings/settings_store.h"
#include "ui/about_dlg.h"
#include "ui/extract_progress.h"
#include "ui/extract_report.h"
#include "ui/wave_names.h"

using vexlo::ui::ExtractionFiles;

namespace {

// The engine's own boxes say why beneath their text: the platform's record
// of the failure, on the thread that asks for the box, at that moment. Whether
// one of them said why is kept, so that the failure box after it does not say
// it again.
class EngineBoxesWithReasons {
public:
    explicit EngineBoxesWithReasons(const ExtractionFiles& files)
        : previous_(
              vexlo::SetMessageBoxHandler([this, &files](HWND owner, std::string_view text,
                                                         std::string_view caption, UINT type) {
                  const vexlo::PlatformError* error = vexlo::LastPlatformError();
                  if (error) reasonShown_ = true;
                  return vexlo::fw::ShowMessageBox(
                      owner, text, caption, type, 0,
                      error ? vexlo::ui::FailureNotes(error, files) : vexlo::fw::BoxNotes{});
              })) {}
    ~EngineBoxesWithReasons() { vexlo::SetMessageBoxHandler(std::move(previous_)); }
    EngineBoxesWithReasons(const EngineBoxesWithReasons&) = delete;
    EngineBoxesWithReasons& operator=(const EngineBoxesWithReasons&) = delete;

    [[nodiscard]] bool ReasonShown() const { return reasonShown_; }

private:
    vexlo::MessageBoxHandler previous_;
    std::atomic<bool> reasonShown_{false};
};

// The failure box: the reason in view, unless a box before it showed it;
// the technical line behind 「詳細を表示...」 in any case. It comes at a
// moment the user did not choose, so keys already on their way do not
// answer it.
void ShowFailureBox(CWnd& dialog, const vexlo::PlatformError* failure, const ExtractionFiles& files,
                    bool reasonShown) {
    vexlo::fw::BoxNotes notes = vexlo::ui::FailureNotes(failure, files);
    if (reasonShown) notes.informative.clear();
    vexlo::fw::GuardNextMessageBox();
    dialog.MessageBox("抽出できませんでした。", "エラー", MB_OK, notes);
}

// A failure found before any work, told as the work would tell it: the
// engine's box for an output that cannot be opened, with the reason under
// it, then the failure box.
void TellOutputRefused(CWnd& dialog, const vexlo::PlatformError& refusal,
                       const ExtractionFiles& files) {
    {
        const EngineBoxesWithReasons engineBoxes(files);
        vexlo::SetLastPlatformError(refusal);
        vexlo::fw::GuardNextMessageBox();
        vexlo::engine::ShowOutputOpenFailedBox();
        vexlo::ClearLastPlatformError();
    }
    ShowFailureBox(dialog, &refusal, files, true);
}

// Before any work, in the order the work would meet them: the input's audio
// stream (when it does not open, the work runs and says so with the engine's
// own box, as it always did); the output's place; the room on its disk for
// the whole WAVE file (known from the track before anything is decoded); and
// an existing file that is no WAVE file, replaced only when the user says so
// (No is the default; the question names the file that would really be
// replaced: for a symbolic link, the file it leads to). True when the work
// may begin; `plan` then holds what
// the look ahead found of the WAVE file (nothing when the stream did not
// open).
bool MayBegin(CWnd& dialog, const vexlo::ExtractRequest& request, const ExtractionFiles& files,
              std::optional<vexlo::engine::WaveFilePlan>& plan) {
    if (!vexlo::engine::AudioStreamOpens(request.aviPath)) return true;
    if (const std::optional<vexlo::PlatformError> refused =
            vexlo::file::CheckOutputPlace(files.wavePath.c_str(), files.aviPath.c_str())) {
        TellOutputRefused(dialog, *refused, files);
        return false;
    }
    plan = vexlo::engine::PlanWaveFile(request);
    if (plan && plan->fileBytes > 0) {
        if (const std::optional<vexlo::PlatformError> shortage =
                vexlo::file::CheckFreeSpace(files.wavePath.c_str(), plan->fileBytes)) {
            ShowFailureBox(dialog, &*shortage, files, false);
            return false;
        }
    }
    if (files.output != vexlo::file::ExistingOutput::OtherFile) return true;
    const std::string replaced = vexlo::file::ReplacedFile(files.wavePath);
    const std::string name = std::filesystem::path(replaced).filename().string();
    const std::string question = "「" + name + "」は WAVE ファイルではありません。置き換えますか？";
    const vexlo::fw::BoxNotes notes{
        "置き換えると、このファイルの元の内容は失われます。\n" + replaced, {}};
    return dialog.MessageBox(question.c_str(), "確認", MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING,
                             notes) == IDYES;
}

// The extraction off the UI thread, so that the window stays alive (the
// dialog takes no input until it returns), then its result box. What the
// work leaves (its failure, the damage it got over, the frames written) is
// taken on the worker and comes back by value. The output must still be what
// was `seen` when the user decided, at the moment the new file takes its
// place.
void ExtractWithProgress(CWnd& dialog, const vexlo::ExtractRequest& request,
                         const ExtractionFiles& files,
                         const std::optional<vexlo::engine::WaveFilePlan>& plan,
                         const std::optional<vexlo::file::ExpectedTarget>& seen) {
    vexlo::ExtractionOutcome outcome;
    vexlo::WorkMonitor monitor;
    vexlo::ui::ExtractionProgress progress(plan ? std::optional<int>(plan->stages) : std::nullopt);
    bool reasonShown = false;
    {
        const EngineBoxesWithReasons engineBoxes(files);
        vexlo::fw::RunWorkOffUiThread(dialog, monitor, vexlo::ui::ExtractionWindowDesign(progress),
                                      [&] {
                                          const vexlo::file::ScopedExpectedTarget holdTo(seen);
                                          outcome = vexlo::RunExtraction(request);
                                      });
        reasonShown = engineBoxes.ReasonShown();
    }
    const std::optional<vexlo::PlatformError>& failure = outcome.failure;
    // A cancel the work took (its window said 「キャンセルしています…」) keeps
    // the old output and needs no box; one it refused came while the file
    // was taking its place, and the file is reported as written.
    if (monitor.Cancelled() || (failure && failure->category == vexlo::ErrorCategory::Cancelled)) {
        return;
    }
    if (outcome.written) {
        const std::optional<double> writtenSeconds =
            request.samplesPerSec > 0
                ? std::optional<double>(static_cast<double>(outcome.framesWritten) /
                                        request.samplesPerSec)
                : std::nullopt;
        const vexlo::fw::BoxNotes notes = vexlo::ui::DamageNotes(outcome.warnings, writtenSeconds);
        // Damage that was got over is worth a look: the warning icon.
        vexlo::fw::GuardNextMessageBox();
        dialog.MessageBox("抽出に成功しました。", "確認",
                          MB_OK | (outcome.warnings.empty() ? 0 : MB_ICONWARNING), notes);
    } else {
        ShowFailureBox(dialog, failure ? &*failure : nullptr, files, reasonShown);
    }
}

}  // namespace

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
    // Only the first of several files counts, and replaces the text of its
    // field as browsing does, leaving the others alone. On the WAVE field a
    // file becomes the output's name (a WAVE name beside it when it is no
    // WAVE file, so that a film dropped there by a slip is never
    // overwritten), and a folder the place of an output named like the
    // input. Anywhere else a file is the input, and proposes an output beside
    // it unless the user chose one by hand; a folder is no input.
    const UINT length = DragQueryFile(hDropInfo, 0, nullptr, 0);
    CWnd* aviField = GetDlgItem(IDC_AVI_PATH);
    CWnd* waveField = GetDlgItem(IDC_WAVE_PATH);
    if (length > 0 && aviField && waveField) {
        std::string path(length + 1, '\0');
        DragQueryFile(hDropInfo, 0, path.data(), length + 1);
        path.resize(length);
        POINT point;
        DragQueryPoint(hDropInfo, &point);
        std::error_code ignored;
        const bool folder = std::filesystem::is_directory(path, ignored);
        if (ChildWindowFromPoint(point) == waveField) {
            const std::string wave =
                folder ? vexlo::ui::WaveInFolder(path, aviField->GetWindowText().Str())
                       : vexlo::ui::WaveForDroppedFile(path);
            waveField->SetWindowText(wave.c_str());
        } else if (!folder) {
            const std::string typed = waveField->GetWindowText().Str();
            const std::string wave =
                vexlo::ui::WaveAfterNewAvi(aviField->GetWindowText().Str(), path, typed,
                                           std::filesystem::exists(typed, ignored));
            aviField->SetWindowText(path.c_str());
            waveField->SetWindowText(wave.c_str());
        }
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

    const vexlo::ExtractRequest request{m_strAviPath.Str(), m_strWavePath.Str(), m_nWaveBuffer,
                                        channels->value,    bits->value,         rate->value};
    std::optional<vexlo::file::ExpectedTarget> seen;
    const ExtractionFiles files{
        request.aviPath, request.wavePath,
        vexlo::file::ClassifyExistingOutput(request.wavePath.c_str(), &seen)};
    std::optional<vexlo::engine::WaveFilePlan> plan;
    if (!MayBegin(*this, request, files, plan)) return;
    ExtractWithProgress(*this, request, files, plan, seen);
}
