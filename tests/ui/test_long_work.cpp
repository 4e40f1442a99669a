// The Extract command while the extraction runs: the work on a thread of its
// own, the dialog alive but taking no input, the engine's boxes shown from
// the UI thread. Real widgets on the offscreen platform; a stand-in engine
// whose behaviour each test scripts.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>

#include "dialog_test_support.h"
#include "engine_stub.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "resources/resource.h"
#include "settings/settings_store.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kConfirm = "抽出しますか？";

std::vector<std::string> Texts(const std::vector<vexlo::fw::MessageBoxRequest>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
}

// Lets a stand-in engine wait on the worker until the test releases it.
class Gate {
public:
    void Open() { open_.store(true); }
    // False when the gate stayed shut for `limit`.
    bool WaitOpen(std::chrono::milliseconds limit = 10s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!open_.load()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    std::atomic<bool> open_{false};
};

}  // namespace

class LongWorkTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    void init() {
        config_ = std::make_unique<ScopedConfigHome>();
        EngineCalls().clear();
        EngineResult() = 1;
        EngineBehaviour() = nullptr;
    }
    void cleanup() {
        EngineBehaviour() = nullptr;
        config_.reset();
    }

    void theEngineRunsOffTheUiThreadAndItsBoxesComeFromIt() {
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        std::vector<bool> boxOnUiThread;
        ui.onBox = [&](const vexlo::fw::MessageBoxRequest&) {
            boxOnUiThread.push_back(QThread::currentThread() == qApp->thread());
        };
        int engineBoxAnswer = 0;
        EngineBehaviour() = [&](const EngineCall&) {
            engineBoxAnswer = MessageBoxA(nullptr, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                          "エラー", MB_OK);
            vexlo::SetLastPlatformError({vexlo::ErrorCategory::Format, 0, "not a RIFF file"});
            return 0;
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] { QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton); });
        QCOMPARE(EngineCalls().size(), std::size_t{1});
        QVERIFY(EngineCalls()[0].thread != std::this_thread::get_id());
        QCOMPARE(engineBoxAnswer, IDOK);
        // The confirmation, the engine's own box (no owner), the failure box.
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{
                                      kConfirm, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                      "抽出できませんでした。"}));
        QVERIFY(ui.boxes[1].owner == nullptr);
        QCOMPARE(ui.boxes[1].caption, std::string("エラー"));
        QVERIFY(ui.boxes[2].owner != nullptr);
        QCOMPARE(boxOnUiThread, (std::vector<bool>{true, true, true}));
        // The worker's record of the failure is the UI thread's now.
        QVERIFY(vexlo::LastPlatformError());
        QCOMPARE(vexlo::LastPlatformError()->message, std::string("not a RIFF file"));
    }

    void whileTheWorkRunsTheDialogTakesNoInput() {
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES, IDYES};
        Gate gate;
        std::atomic<bool> started{false};
        EngineBehaviour() = [&](const EngineCall&) {
            started.store(true);
            return gate.WaitOpen() ? 1 : 0;
        };
        vexlo::SaveDialogSettings(*AfxGetApp(), {"/in.avi", "/out.wav", 4096, 0, 0, 4});
        CExtractDlg dlg;
        bool checked = false;
        const INT_PTR result = RunModal(dlg, [&] {
            QTimer::singleShot(0, [&] {
                // Inside the work: the UI thread still runs its events.
                QTRY_VERIFY(started.load());
                QLineEdit* avi = Field(dlg, IDC_AVI_PATH);
                avi->setFocus();
                QTest::keyClicks(avi, "typed");
                QTest::keyClick(avi, Qt::Key_Return);
                QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
                QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
                QTest::keyClick(dlg.Widget(), Qt::Key_F4, Qt::AltModifier);
                dlg.Widget()->close();
                QVERIFY(dlg.Widget()->isVisible());
                QCOMPARE(avi->text(), QStringLiteral("/in.avi"));
                checked = true;
                gate.Open();
            });
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            // Afterwards the dialog is as it was, and takes input again.
            QVERIFY(dlg.Widget()->isVisible());
            QTest::keyClicks(Field(dlg, IDC_AVI_PATH), "x");
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/in.avix"));
        });
        QVERIFY(checked);
        QCOMPARE(result, INT_PTR{kClosedByHarness});
        QCOMPARE(EngineCalls().size(), std::size_t{1});
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
    }
};

VEXLO_UI_TEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
