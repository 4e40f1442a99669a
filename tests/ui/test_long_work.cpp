// The Extract command while the extraction runs: the work on a thread of its
// own, the dialog alive but taking no input, the engine's boxes shown from
// the UI thread. Real widgets on the offscreen platform; a stand-in engine
// whose behaviour each test scripts.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "resources/resource.h"
#include "settings/settings_store.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/extract_dlg.h"
#include "ui/extract_progress.h"

using namespace vexlo::test;
using namespace std::chrono_literals;

namespace {

// Every extraction begins with this question, so it stands first in each list of expected boxes
// below.
constexpr const char* kConfirm = "抽出しますか？";

// Cuts the recorded boxes down to their texts in the order they were shown, so that one comparison
// checks wording, order and number together: an extra box fails it as surely as a missing one.
std::vector<std::string> Texts(const std::vector<vexlo::fw::MessageBoxRequest>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
}

// Lets a stand-in engine wait on the worker until the test releases it.
class Gate {
public:
    // Nothing shuts a gate again, so an Open that comes before the worker starts waiting is not
    // lost.
    void Open() { open_.store(true); }
    // False when the gate stayed shut for `limit`.
    bool WaitOpen(std::chrono::milliseconds limit = 10s) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!open_.load()) {
            if (std::chrono::steady_clock::now() > until) return false;
            // Blocks the calling thread without running its events. The worker may wait here; the
            // UI thread may not, since the timers that open the gate run there.
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    // Atomic because the UI thread sets it while the worker polls it.
    std::atomic<bool> open_{false};
};

// A stand-in for the platform's long loops: reads, converts and writes as
// phases of `units` each, reporting to the monitor that the caller's thread
// has, and stopping as they do when it is cancelled.
int FeedPhases(std::initializer_list<vexlo::WorkPhase> phases, std::uint64_t units,
               std::chrono::milliseconds perUnit) {
    // The monitor belongs to the thread that asks, so this has to be called from within the
    // engine's behaviour, on the worker. Without a monitor there is nothing to report to, and the
    // result is the failure value 0.
    vexlo::WorkMonitor* monitor = vexlo::CurrentWorkMonitor();
    if (!monitor) return 0;
    for (vexlo::WorkPhase phase : phases) {
        // A phase listed twice is begun twice; this is how a test plays two conversion stages in a
        // row.
        monitor->Begin(phase, units);
        for (std::uint64_t unit = 0; unit < units; ++unit) {
            // Asked before every unit, so a cancel is noticed after about one `perUnit` sleep, and
            // a cancel during the last unit of the last phase comes too late and the result is
            // still 1.
            if (vexlo::WorkCancelled(monitor)) {
                // The result 0 is the same for a failure and a cancel; this record is what tells
                // them apart. It has to be set before returning, on the thread that did the work.
                vexlo::SetLastPlatformError({vexlo::ErrorCategory::Cancelled, std::nullopt,
                                             "cancelled", vexlo::ErrorReason::Cancelled});
                return 0;
            }
            // Sets the least time a run takes: phases times units times `perUnit`. Two phases of
            // 10 units at 15 ms take at least 300 ms.
            std::this_thread::sleep_for(perUnit);
            monitor->Advance(1);
        }
    }
    return 1;
}

// Every visible progress window seen while a test runs.
class ProgressWatch {
public:
    // Looks for the window every 10 ms from a timer on the thread that made the watch, so it sees
    // something only while that thread runs its events, as it does during the modal dialog. It
    // must exist before the extraction starts.
    ProgressWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* window = vexlo::fw::CurrentProgressWindow()) {
                // Only the first sighting sets the time; later ticks leave it alone.
                if (!seen_) seenAfter_ = std::chrono::steady_clock::now() - started_;
                seen_ = true;
                // A set, as the same window is met on many ticks. One title in it at the end means
                // that no window with another title was seen.
                titles_.insert(window->windowTitle());
            }
        });
        timer_.start();
    }
    [[nodiscard]] bool Seen() const { return seen_; }
    // Zero until a window has been seen, so it means something only together with a sighting.
    [[nodiscard]] std::chrono::steady_clock::duration SeenAfter() const { return seenAfter_; }
    [[nodiscard]] QStringList Titles() const { return QStringList(titles_.begin(), titles_.end()); }
    // Moves the starting point only and forgets no sighting. It has to come before the window
    // appears, because the time is worked out at the first sighting.
    void Restart() { started_ = std::chrono::steady_clock::now(); }

private:
    QTimer timer_;
    bool seen_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration seenAfter_{};
    QSet<QString> titles_;
};

// Accepts a null window. The -1 for a missing window or bar lies below the values a bar shows
// while it runs from zero up.
int BarValue(QWidget* window) {
    auto* bar = window ? window->findChild<QProgressBar*>() : nullptr;
    return bar ? bar->value() : -1;
}

// Finds the label by its object name, not by its text. A missing window or label gives an empty
// string, so a comparison with the expected words fails instead of crashing.
QString LabelText(QWidget* window, const char* name) {
    auto* label = window ? window->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
    return label ? label->text() : QString();
}

}  // namespace

// Qt Test runs each private slot as a test, with `init` before and `cleanup` after it. A slot
// whose name ends in `_data` only fills the table for the test of the same name, which then runs
// once for each row, again between `init` and `cleanup`.
class LongWorkTest : public QObject {
    Q_OBJECT

private:
    // Made anew for every test and row, so settings saved by one are not there for the next. Its
    // Output() serves as the path of the WAVE file.
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    void init() {
        config_ = std::make_unique<ScopedConfigHome>();
        ResetScriptedEngine();
    }
    void cleanup() {
        // The scripted behaviours hold references to locals of the test that has just returned, so
        // they must be dropped before anything could call them again. Qt Test calls this after a
        // failed check too.
        ResetScriptedEngine();
        config_.reset();
    }

    void theEngineRunsOffTheUiThreadAndItsBoxesComeFromIt() {
        ScriptedUi ui;
        // Answers the confirmation. The other two boxes of this test are not questions and need no
        // entry here.
        ui.yesNoAnswers = {IDYES};
        std::vector<bool> boxOnUiThread;
        ui.onBox = [&](const vexlo::fw::MessageBoxRequest&) {
            boxOnUiThread.push_back(QThread::currentThread() == qApp->thread());
        };
        int engineBoxAnswer = 0;
        EngineBehaviour() = [&](const EngineCall&) {
            // Called on the worker but shown by the UI thread. The worker needs the answer as a
            // return value, so it waits here until the box is closed.
            engineBoxAnswer = MessageBoxA(
                nullptr, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。", "エラー", MB_OK);
            vexlo::SetLastPlatformError({vexlo::ErrorCategory::Format, 0, "not a RIFF file"});
            return 0;
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        // Comes first because a failed QCOMPARE leaves the test, which keeps the index below
        // within the list.
        QCOMPARE(EngineCalls().size(), std::size_t{1});
        QVERIFY(EngineCalls()[0].thread != std::this_thread::get_id());
        QCOMPARE(engineBoxAnswer, IDOK);
        // The confirmation, the engine's own box (no owner), the failure box.
        QCOMPARE(Texts(ui.boxes),
                 (std::vector<std::string>{kConfirm,
                                           "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                           "抽出できませんでした。"}));
        // The missing owner marks the box as the engine's own; the failure box that follows
        // belongs to a window.
        QVERIFY(ui.boxes[1].owner == nullptr);
        QCOMPARE(ui.boxes[1].caption, std::string("エラー"));
        QVERIFY(ui.boxes[2].owner != nullptr);
        QCOMPARE(boxOnUiThread, (std::vector<bool>{true, true, true}));
        // The worker's record of the failure reaches the failure box.
        QVERIFY(ui.boxes[2].notes.details.find("not a RIFF file") != std::string::npos);
    }

    void whileTheWorkRunsTheDialogTakesNoInput() {
        ScriptedUi ui;
        // Two answers though one question is expected: were the second click on the button to get
        // through, it would be confirmed and show up as a second engine call and further boxes.
        ui.yesNoAnswers = {IDYES, IDYES};
        Gate gate;
        std::atomic<bool> started{false};
        EngineBehaviour() = [&](const EngineCall&) {
            started.store(true);
            // Should the gate stay shut, the 0 brings a failure box in place of the success box,
            // and the comparison of texts at the end fails.
            return gate.WaitOpen() ? 1 : 0;
        };
        // The dialog opens with these saved values, which gives the checks below a known text,
        // "/in.avi", to compare with.
        vexlo::SaveDialogSettings(*AfxGetApp(), {"/in.avi", config_->Output(), 4096, 0, 0, 4});
        CExtractDlg dlg;
        // A failed check inside the lambda leaves only the lambda. This flag, set after its last
        // check, shows that all of them ran.
        bool checked = false;
        const INT_PTR result = RunModal(dlg, [&] {
            // Queued before the click, because the click returns only when the extraction and its
            // boxes are over. The timer then fires in the event loop that runs during the work.
            QTimer::singleShot(0, [&] {
                // Inside the work: the UI thread still runs its events.
                QTRY_VERIFY(started.load());
                QLineEdit* avi = Field(dlg, IDC_AVI_PATH);
                // From here on the usual ways in are tried one after another: typing, Return, both
                // buttons, Alt+F4 and a direct close. The text and the visible dialog then show
                // that none had an effect.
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
                // Opened last, so the worker is held in the engine while everything above is
                // tried.
                gate.Open();
            });
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            // Afterwards the dialog is as it was, and takes input again.
            QVERIFY(dlg.Widget()->isVisible());
            // One "x" after the old text gives "/in.avix". Had the keys typed during the work
            // merely been held back, they would turn up here as well.
            QTest::keyClicks(Field(dlg, IDC_AVI_PATH), "x");
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/in.avix"));
        });
        QVERIFY(checked);
        // The dialog ended by the harness and not by one of the attempts to close it during the
        // work.
        QCOMPARE(result, INT_PTR{kClosedByHarness});
        QCOMPARE(EngineCalls().size(), std::size_t{1});
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
    }
    void aShortExtractionShowsNoProgressWindow() {
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        EngineBehaviour() = [](const EngineCall&) {
            // At least 2 × 10 × 15 ms = 300 ms of work, which stays short of the half second after
            // which the window appears.
            return FeedPhases({vexlo::WorkPhase::Reading, vexlo::WorkPhase::Writing}, 10, 15ms);
        };
        ProgressWatch watch;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QVERIFY(!watch.Seen());
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
        // No window was there, yet the box comes at a moment the user did
        // not choose: keys on their way do not answer it.
        QVERIFY(!ui.boxes[0].inputGuarded);
        QVERIFY(ui.boxes[1].inputGuarded);
    }

    void aLongExtractionShowsItsProgressMoving() {
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        // The 2 agrees with the two Converting phases below. Were the number of stages not known,
        // the first would get the plain words and the check for 「1 段目」 would fail.
        EnginePlan() = vexlo::engine::WaveFilePlan{2, 0};
        std::atomic<bool> running{true};
        EngineBehaviour() = [&](const EngineCall&) {
            // Four phases of 40 units at 10 ms take at least 1.6 s, so about a second is left
            // after the window appears to take samples every 50 ms.
            const int result = FeedPhases({vexlo::WorkPhase::Reading, vexlo::WorkPhase::Converting,
                                           vexlo::WorkPhase::Converting, vexlo::WorkPhase::Writing},
                                          40, 10ms);
            running.store(false);
            return result;
        };
        ProgressWatch watch;
        CExtractDlg dlg;
        std::vector<int> bars;
        QStringList phases;
        QString times;
        RunModal(dlg, [&] {
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(vexlo::fw::CurrentProgressWindow(), 3000);
                QWidget* window = vexlo::fw::CurrentProgressWindow();
                QCOMPARE(window->findChild<QPushButton*>()->text(), QStringLiteral("キャンセル"));
                // The window closes only once this returns.
                while (running.load()) {
                    bars.push_back(BarValue(window));
                    const QString phase = LabelText(window, "phase");
                    // Keeps a text only when it differs from the one before, which leaves the
                    // sequence of phases and not one entry per sample.
                    if (phases.isEmpty() || phases.back() != phase) phases << phase;
                    times = LabelText(window, "times");
                    QTest::qWait(50);
                }
            });
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            // Right before the click, so that the time spent opening the dialog does not count
            // towards the window's delay.
            watch.Restart();
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QCOMPARE(watch.Titles(), QStringList{QStringLiteral("抽出中")});
        qInfo(
            "the progress window showed after %lld ms",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(watch.SeenAfter()).count()));
        // Not before half a second, and soon after.
        QVERIFY(watch.SeenAfter() >= 450ms);
        QVERIFY(watch.SeenAfter() < 1500ms);
        // Also keeps `front` and `back` below from being called on an empty vector.
        QVERIFY(bars.size() >= 3);
        QVERIFY(std::is_sorted(bars.begin(), bars.end()));
        // The sorted check alone would accept a bar that never moved.
        QVERIFY(bars.back() > bars.front());
        QVERIFY2(phases.contains(QStringLiteral("音声を変換しています（1 段目）…")),
                 qPrintable(phases.join('|')));
        QVERIFY2(phases.contains(QStringLiteral("音声を変換しています（2 段目）…")),
                 qPrintable(phases.join('|')));
        // Only the start is compared, since the seconds depend on the machine: 0:00 to 0:09 all
        // match.
        QVERIFY2(times.startsWith(QStringLiteral("経過 0:0")), qPrintable(times));
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
    }

    void cancelStopsTheWorkAndShowsNoResult_data() {
        QTest::addColumn<int>("way");
        // One row for each way to cancel. The value travels as an int, the type of the column, and
        // is cast back in the test.
        for (const CancelWay way : kCancelWays)
            QTest::newRow(CancelWayName(way)) << static_cast<int>(way);
    }
    void cancelStopsTheWorkAndShowsNoResult() {
        QFETCH(int, way);
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        std::atomic<bool> stopped{false};
        // 100000 units of 1 ms would take at least 100 s, so `stopped` can become true in time
        // only through the cancel.
        EngineBehaviour() = [&](const EngineCall&) {
            // Long enough never to end by itself within the test.
            const int result = FeedPhases({vexlo::WorkPhase::Reading}, 100000, 1ms);
            stopped.store(true);
            return result;
        };
        // The values are chosen to be recognised afterwards: the 7 comes back as the index in the
        // rate list, the 4096 as the text of the buffer field.
        vexlo::SaveDialogSettings(*AfxGetApp(), {"/in.avi", config_->Output(), 4096, 1, 1, 7});
        CExtractDlg dlg;
        std::chrono::steady_clock::duration latency{};
        RunModal(dlg, [&] {
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(vexlo::fw::CurrentProgressWindow(), 3000);
                QWidget* window = vexlo::fw::CurrentProgressWindow();
                QVERIFY(QTest::qWaitForWindowActive(window));
                // Taken after the window has become active, so the wait for that is not part of
                // the measured latency.
                const auto asked = std::chrono::steady_clock::now();
                CancelFrom(window, static_cast<CancelWay>(way));
                QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), 2000);
                latency = std::chrono::steady_clock::now() - asked;
            });
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            // The click has returned, so the work is over and its window must be gone already,
            // before the dialog takes input again.
            QVERIFY(!vexlo::fw::CurrentProgressWindow());
            // The dialog as it was.
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/in.avi"));
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QString::fromStdString(config_->Output()));
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), QStringLiteral("4096"));
            QCOMPARE(List(dlg, IDC_RATE)->currentIndex(), 7);
        });
        // Checked along with the latency, which stays zero until the lambda has measured it.
        QVERIFY(stopped.load());
        QVERIFY(latency < 500ms);
        // The confirmation alone: the engine returned 0, yet because its record says cancelled, no
        // failure box follows.
        QCOMPARE(Texts(ui.boxes), std::vector<std::string>{kConfirm});
    }

    // The commit of a file replaced through a temporary begins once every
    // byte is written; that of a file written in place (other hard links)
    // with its first byte, and its words say why there is no cancel then.
    void onceTheFileTakesItsPlaceTheWindowSaysSoAndTheSuccessBoxFollows_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("words");
        QTest::newRow("at the end") << false << QStringLiteral("WAVE ファイルを仕上げています…");
        QTest::newRow("in place") << true
                                  << QStringLiteral(
                                         "WAVE ファイルを書き換えています…\n"
                                         "元の内容はもう消えたため、キャンセルできません。");
    }
    void onceTheFileTakesItsPlaceTheWindowSaysSoAndTheSuccessBoxFollows() {
        QFETCH(bool, inPlace);
        QFETCH(QString, words);
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        Gate seen;
        Gate answered;
        std::atomic<bool> committing{false};
        // Two gates keep the threads in step. The worker reports its first bytes and waits until
        // the window is on screen, begins the commit, sets `committing`, then waits again until
        // the UI thread has made its checks.
        EngineBehaviour() = [&](const EngineCall&) {
            vexlo::WorkMonitor* monitor = vexlo::CurrentWorkMonitor();
            monitor->Begin(vexlo::WorkPhase::Writing, 100);
            // In place, the commit begins with 10 of 100 bytes written and the other 90 follow it;
            // through a temporary, all 100 are written before and nothing after. Both add up to
            // the 100 announced.
            monitor->Advance(inPlace ? 10 : 100);
            if (!seen.WaitOpen() || !monitor->BeginCommit()) return 0;
            committing.store(true);
            if (!answered.WaitOpen()) return 0;
            monitor->Advance(inPlace ? 90 : 0);
            return 1;
        };
        vexlo::SaveDialogSettings(*AfxGetApp(), {"/in.avi", config_->Output(), 4096, 0, 0, 4});
        CExtractDlg dlg;
        QString phase;
        // Starts as true, so the test cannot pass without the button's state having been read.
        bool buttonEnabled = true;
        RunModal(dlg, [&] {
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(vexlo::fw::CurrentProgressWindow(), 5000);
                seen.Open();
                QTRY_VERIFY(committing.load());
                QWidget* window = vexlo::fw::CurrentProgressWindow();
                // Retried, because `committing` is set on the worker and the label follows only
                // when the UI thread next refreshes it.
                QTRY_COMPARE(LabelText(window, "phase"), words);
                // Every word in view.
                auto* label = window->findChild<QLabel*>(QStringLiteral("phase"));
                // A label smaller than its size hint would cut off text. The words for the file
                // written in place matter most here, as they take two lines.
                QVERIFY(label->width() >= label->sizeHint().width());
                QVERIFY(label->height() >= label->sizeHint().height());
                // Pictures are saved only when the variable is set. The row's name goes into the
                // file name, so the two rows do not overwrite each other.
                if (const char* shots = std::getenv("VEXLO_SCREENSHOT_DIR")) {
                    window->grab().save(QString::fromUtf8(shots) + "/progress-" +
                                        QTest::currentDataTag() + ".png");
                }
                // Too late to cancel: the window keeps saying what is going on.
                CancelFrom(window, CancelWay::Escape);
                // Read after the Escape and copied out, because the window no longer exists once
                // the modal run has ended.
                phase = LabelText(window, "phase");
                buttonEnabled = window->findChild<QPushButton*>()->isEnabled();
                answered.Open();
            });
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QCOMPARE(phase, words);
        QVERIFY(!buttonEnabled);
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, "抽出に成功しました。"}));
        // The result box comes right after the progress window: keys meant
        // for the window do not answer it; the confirmation takes them at once.
        QVERIFY(!ui.boxes[0].inputGuarded);
        QVERIFY(ui.boxes[1].inputGuarded);
    }

    void theWorksBoxesStandAloneWithoutTheProgressWindow_data() {
        QTest::addColumn<bool>("afterTheWindow");
        QTest::newRow("the window was on screen") << true;
        QTest::newRow("the box comes before the window would") << false;
    }
    void theWorksBoxesStandAloneWithoutTheProgressWindow() {
        QFETCH(bool, afterTheWindow);
        ScriptedUi ui;
        ui.yesNoAnswers = {IDYES};
        Gate seen;
        // Starts as true, so the final check fails unless the engine's box was really shown and
        // looked at.
        bool windowUnderTheBox = true;
        ui.onBox = [&](const vexlo::fw::MessageBoxRequest& box) {
            // Only the engine's box has no owner; the confirmation and the failure box pass
            // through without the wait.
            if (box.owner != nullptr) return;
            // Longer than the window's delay, while the box is open.
            QTest::qWait(800);
            // The wait before this runs events, so a window whose delay ended under the open box
            // would have had its chance to appear by now.
            windowUnderTheBox = vexlo::fw::CurrentProgressWindow() != nullptr;
        };
        EngineBehaviour() = [&](const EngineCall&) {
            if (afterTheWindow) {
                // A phase that never advances: the worker stays in it until the window has been
                // seen. In the other row the box comes at once, well within the window's delay.
                vexlo::CurrentWorkMonitor()->Begin(vexlo::WorkPhase::Reading, 1);
                if (!seen.WaitOpen()) return 0;
            }
            MessageBoxA(nullptr, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。", "エラー",
                        MB_OK);
            return 0;
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            if (afterTheWindow) {
                QTimer::singleShot(0, [&] {
                    QTRY_VERIFY_WITH_TIMEOUT(vexlo::fw::CurrentProgressWindow(), 5000);
                    seen.Open();
                });
            }
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QCOMPARE(Texts(ui.boxes),
                 (std::vector<std::string>{kConfirm,
                                           "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。",
                                           "抽出できませんでした。"}));
        // Holds for both rows: a window on screen goes away for the box, and one not yet shown
        // does not come up under it.
        QVERIFY(!windowUnderTheBox);
        // The box that took the window's place ignores keys meant for it.
        QCOMPARE(ui.boxes[1].inputGuarded, afterTheWindow);
    }

    // A stage is the first of two only when a second follows: by the look
    // ahead's count where it found one, otherwise once the second begins.
    void theConversionsAreNamedByTheStagesThatRun_data() {
        QTest::addColumn<int>("stages");  // -1: not known
        QTest::addColumn<int>("conversions");
        QTest::addColumn<QStringList>("words");
        const QString plain = QStringLiteral("音声を変換しています…");
        const QString first = QStringLiteral("音声を変換しています（1 段目）…");
        const QString second = QStringLiteral("音声を変換しています（2 段目）…");
        QTest::newRow("one stage") << 1 << 1 << QStringList{plain};
        QTest::newRow("two stages") << 2 << 2 << QStringList{first, second};
        QTest::newRow("not known, one") << -1 << 1 << QStringList{plain};
        // While the first stage runs nobody knows of a second, so it has the plain words; only the
        // second can be given its number.
        QTest::newRow("not known, two") << -1 << 2 << QStringList{plain, second};
    }
    void theConversionsAreNamedByTheStagesThatRun() {
        QFETCH(int, stages);
        QFETCH(int, conversions);
        QFETCH(QStringList, words);
        // The table's -1 becomes an empty optional, which stands for a count that is not known.
        vexlo::ui::ExtractionProgress progress(stages < 0 ? std::nullopt
                                                          : std::optional<int>(stages));
        QStringList shown;
        double atFirstEnd = 0;
        for (std::uint32_t step = 1; step <= static_cast<std::uint32_t>(conversions); ++step) {
            // Describes each stage at its end, 100 of 100 units. Steps count from 1 across the
            // whole work, and one object takes both calls because the name of a stage can depend
            // on what came before.
            const auto end = progress.Describe({vexlo::WorkPhase::Converting, step, 100, 100});
            shown << QString::fromStdString(end.phase);
            if (step == 1) atFirstEnd = end.fraction;
        }
        // Only the row with a known single stage reaches the second end at once. With the count
        // not known, a single stage stops at the first end, since another could still follow.
        QCOMPARE(shown, words);
        // A stage known to be the only one takes the bar as far as two would.
        QCOMPARE(atFirstEnd, stages == 1 ? vexlo::ui::ExtractionProgress::kSecondConversionEnd
                                         : vexlo::ui::ExtractionProgress::kFirstConversionEnd);
    }

    void theBarCrossesEveryPlanOnceAndNeverGoesBack_data() {
        QTest::addColumn<QList<int>>("phases");
        // Neighbouring phases with the same words count once: the film's row has four phases but
        // three texts, as listing and reading share theirs.
        QTest::addColumn<int>("texts");  // the phases' words, one each but for reading
        using P = vexlo::WorkPhase;
        QTest::newRow("taken as it is") << QList<int>{int(P::Reading), int(P::Writing)} << 2;
        QTest::newRow("one stage")
            << QList<int>{int(P::Reading), int(P::Converting), int(P::Writing)} << 3;
        QTest::newRow("two stages")
            << QList<int>{int(P::Reading), int(P::Converting), int(P::Converting), int(P::Writing)}
            << 4;
        QTest::newRow("no reading reported")
            << QList<int>{int(P::Converting), int(P::Converting), int(P::Writing)} << 3;
        // A film whose packets are listed in the work: the pass reads it too.
        QTest::newRow("a film's pass, then its stage")
            << QList<int>{int(P::Listing), int(P::Reading), int(P::Converting), int(P::Writing)}
            << 3;
    }
    void theBarCrossesEveryPlanOnceAndNeverGoesBack() {
        QFETCH(QList<int>, phases);
        QFETCH(int, texts);
        vexlo::ui::ExtractionProgress progress;
        // A state with nothing begun must give exactly zero, the value from which the bar may only
        // rise.
        double last = progress.Describe({}).fraction;
        QCOMPARE(last, 0.0);
        std::uint32_t step = 0;
        QStringList words;
        for (int phase : phases) {
            ++step;
            // The 0 matters most: at the start of a phase the bar must not fall below where the
            // phase before it ended at 100.
            for (std::uint64_t done : {0, 25, 50, 100}) {
                // The same object sees every report in order, as in a real run; the step goes up
                // with each phase, so two conversions in a row are told apart.
                const auto shown =
                    progress.Describe({static_cast<vexlo::WorkPhase>(phase), step, done, 100});
                QVERIFY2(shown.fraction >= last, qPrintable(QString::number(shown.fraction)));
                last = shown.fraction;
                if (words.isEmpty() || words.back() != QString::fromStdString(shown.phase)) {
                    words << QString::fromStdString(shown.phase);
                }
            }
        }
        // Every plan has to fill the bar completely, including those that leave out the reading or
        // a conversion.
        QCOMPARE(last, 1.0);
        QCOMPARE(words.size(), texts);
        // The row without a reading phase starts with the words of a conversion. A plan that
        // starts with listing shows the words for reading.
        if (phases.front() != int(vexlo::WorkPhase::Converting)) {
            QCOMPARE(words.front(), QStringLiteral("AVI ファイルを読み込んでいます…"));
        }
        QCOMPARE(words.back(), QStringLiteral("WAVE ファイルに書き込んでいます…"));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included after it.
VEXLO_UI_TEST_MAIN(LongWorkTest)
#include "test_long_work.moc"
