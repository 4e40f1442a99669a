// The Extract command, the system menu and the about box: real widgets on the
// offscreen platform, boxes and menus answered by a script, a stand-in engine
// that records what reaches it.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "resources/resource.h"
#include "settings/choice_tables.h"
#include "settings/settings_store.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;

namespace {

constexpr const char* kConfirm = "抽出しますか？";

// Keeps the order in which the boxes appeared, so one comparison checks their number, their
// sequence and their words.
std::vector<std::string> Texts(const std::vector<vexlo::fw::MessageBoxRequest>& boxes) {
    std::vector<std::string> texts;
    for (const auto& box : boxes) texts.push_back(box.text);
    return texts;
}

// The about box while it runs, found by its caption.
QWidget* AboutWindow() {
    // Hidden windows are passed over, so a box that has closed but still exists does not count as
    // running. Null when none is found.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"))
            return window;
    }
    return nullptr;
}

// Ends a box that a failed check left open, as Esc does, so the test goes on.
class EscapeOnExit {
public:
    // A failed QVERIFY returns only from the timer's lambda, while the box's modal loop goes on
    // and RunModal would wait for it. Create the guard as soon as the window is known, before the
    // first check that can fail.
    explicit EscapeOnExit(QWidget* window) : window_(window) {}
    ~EscapeOnExit() {
        if (window_ && window_->isVisible()) QTest::keyClick(window_.data(), Qt::Key_Escape);
    }

private:
    // Becomes null by itself when the window is destroyed, so the destructor does not touch a box
    // that is already gone.
    QPointer<QWidget> window_;
};

}  // namespace

// Drives the dialog with ScriptedUi in place of the user and the stub in place of the engine. Each
// test builds its ScriptedUi before the dialog, acts inside RunModal's callback, and afterwards
// compares the recorded boxes, menus and engine calls. A check that fails in the callback ends
// only the callback, so the checks after RunModal still run.
class ExtractCommandTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    // Qt Test calls this before each data row, not just once for a test function, so no row sees
    // the settings or engine calls of another.
    void init() {
        config_ = std::make_unique<ScopedConfigHome>();
        ResetScriptedEngine();
    }
    void cleanup() { config_.reset(); }

    void enterFromEveryKindOfControlRunsTheCommandAndPressesNoButton_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("終了") << IDCANCEL;
        QTest::newRow("参照 (AVI)") << IDC_BROWSE_AVI;
        QTest::newRow("参照 (WAVE)") << IDC_BROWSE_WAVE;
        QTest::newRow("抽出") << IDC_EXTRACT;
        QTest::newRow("AVI field") << IDC_AVI_PATH;
        QTest::newRow("buffer field") << IDC_WAVE_BUFFER;
        QTest::newRow("rate list") << IDC_RATE;
        QTest::newRow("channel list") << IDC_CHANNELS;
    }
    // Two Enter keys must give exactly two confirmations, whatever has the focus. On 終了 the dialog
    // would otherwise close, on 参照 a file dialog would be recorded, and on 抽出 a press of the
    // button as well as the command would give more than two boxes.
    void enterFromEveryKindOfControlRunsTheCommandAndPressesNoButton() {
        QFETCH(int, id);
        ScriptedUi ui;
        CExtractDlg dlg;
        const INT_PTR result = RunModal(dlg, [&] {
            dlg.GetDlgItem(id)->Widget()->setFocus();
            PressKey(Qt::Key_Return);
            PressKey(Qt::Key_Enter, Qt::KeypadModifier);
            QVERIFY(dlg.Widget()->isVisible());
        });
        // The harness ended the dialog, not the 終了 button, whose result would be IDCANCEL.
        QCOMPARE(result, INT_PTR{kClosedByHarness});
        QCOMPARE(Texts(ui.boxes), (std::vector<std::string>{kConfirm, kConfirm}));
        QCOMPARE(ui.boxes[0].caption, std::string("確認"));
        QCOMPARE(ui.boxes[0].type, MB_YESNO);
        QVERIFY(ui.boxes[0].owner != nullptr);
        QVERIFY(ui.fileDialogs.empty());
        // No answer is scripted, so the confirmations do not count as Yes and the engine stays
        // untouched.
        QVERIFY(EngineCalls().empty());
    }

    void theBufferSubstitutionShowsEvenWhenTheAnswerIsNo_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("integerMessage");
        // The limit lies between 0 and 1: 0 and -5 turn into 32738, while 1 is kept. Text that is
        // no number is a different case: it brings back the 4096 saved below and shows a message
        // first.
        QTest::newRow("zero") << "0"
                              << "32738" << false;
        QTest::newRow("negative") << "-5"
                                  << "32738" << false;
        QTest::newRow("one stays") << "1"
                                   << "1" << false;
        QTest::newRow("letters keep the last value") << "abc"
                                                     << "4096" << true;
    }
    void theBufferSubstitutionShowsEvenWhenTheAnswerIsNo() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, integerMessage);
        // 4096 differs from both the substitute 32738 and the default 32768, so the field's text
        // tells which of the three was used.
        vexlo::SaveDialogSettings(*AfxGetApp(), {"/a.avi", "/b.wav", 4096, 0, 0, 4});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_BUFFER)->setText(typed);
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            // Read after the click has returned, so the confirmation has already been answered;
            // the corrected value must remain in the field although nothing was extracted.
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), shown);
        });
        std::vector<std::string> expected;
        // The message about the integer comes before the confirmation and does not replace it:
        // "abc" gives two boxes, "0" only one.
        if (integerMessage) expected.push_back("整数を入力してください。");
        expected.push_back(kConfirm);
        QCOMPARE(Texts(ui.boxes), expected);
        QVERIFY(EngineCalls().empty());
    }

    // The first four columns are what the user does, the last four what the engine must receive. A
    // row of -1 or an empty buffer leaves that control as the dialog opened it, with no settings
    // saved.
    void theEngineGetsTheFieldsAndTheRowValues_data() {
        QTest::addColumn<int>("channelRow");
        QTest::addColumn<int>("bitsRow");
        QTest::addColumn<int>("rateRow");
        QTest::addColumn<QString>("buffer");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bufferSent");
        QTest::newRow("defaults") << -1 << -1 << -1 << "" << 1 << 8 << 22050 << 32768;
        QTest::newRow("stereo 16 44100") << 1 << 1 << 7 << "" << 2 << 16 << 44100 << 32768;
        QTest::newRow("first rate row is 8000") << 0 << 0 << 0 << "" << 1 << 8 << 8000 << 32768;
        // Mind the two similar numbers: an untouched field sends 32768, while a typed 0 sends the
        // substitute 32738. Letters also send 32768, because they fall back on the field's last
        // value.
        QTest::newRow("zero buffer") << -1 << -1 << -1 << "0" << 1 << 8 << 22050 << 32738;
        QTest::newRow("letters in the buffer")
            << -1 << -1 << -1 << "abc" << 1 << 8 << 22050 << 32768;
    }
    void theEngineGetsTheFieldsAndTheRowValues() {
        QFETCH(int, channelRow);
        QFETCH(int, bitsRow);
        QFETCH(int, rateRow);
        QFETCH(QString, buffer);
        ScriptedUi ui;
        // Only the confirmation asks Yes or No here, so one answer is enough.
        ui.yesNoAnswers = {IDYES};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/videos/動画.avi"));
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output("音声.wav")));
            if (!buffer.isEmpty()) Field(dlg, IDC_WAVE_BUFFER)->setText(buffer);
            if (channelRow >= 0) List(dlg, IDC_CHANNELS)->setCurrentIndex(channelRow);
            if (bitsRow >= 0) List(dlg, IDC_BITS)->setCurrentIndex(bitsRow);
            if (rateRow >= 0) List(dlg, IDC_RATE)->setCurrentIndex(rateRow);
            // Setting the lists does not decide where the focus is, so it is put into a field
            // before Enter is pressed.
            Field(dlg, IDC_AVI_PATH)->setFocus();
            PressKey(Qt::Key_Return);
        });
        // A wrong count ends the test here, before the first element is used.
        QCOMPARE(EngineCalls().size(), std::size_t{1});
        const EngineCall& call = EngineCalls()[0];
        QCOMPARE(call.aviPath, std::string("/videos/動画.avi"));
        QCOMPARE(call.wavePath, config_->Output("音声.wav"));
        // QTEST compares with the named column of the current row, which is why the expected
        // values are not fetched above.
        QTEST(call.waveBufferSize, "bufferSent");
        QTEST(call.channels, "channels");
        QTEST(call.bitsPerSample, "bits");
        QTEST(call.samplesPerSec, "rate");
        // The result box is the last one, after the confirmation and, in the row with letters, the
        // message about the integer.
        QCOMPARE(ui.boxes.back().text, std::string("抽出に成功しました。"));
        QCOMPARE(ui.boxes.back().caption, std::string("確認"));
        QCOMPARE(ui.boxes.back().type, MB_OK);
    }

    void anyResultButOneShowsTheFailureBox_data() {
        QTest::addColumn<int>("result");
        QTest::newRow("0") << 0;
        QTest::newRow("2") << 2;
        QTest::newRow("-1") << -1;
    }
    // Only 1 means success, so a positive 2 has to fail just like 0 and -1.
    void anyResultButOneShowsTheFailureBox() {
        QFETCH(int, result);
        EngineResult() = result;
        ScriptedUi ui;
        // Yes for the first click, No for the second: the second confirmation shows that the
        // command still works after a failure, without a second engine call.
        ui.yesNoAnswers = {IDYES, IDNO};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QString::fromStdString(config_->Output()));
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
            // The dialog stays open for the next extraction.
            QVERIFY(dlg.Widget()->isVisible());
            // The same button again, with no new dialog: a failed extraction must leave the
            // command usable.
            QTest::mouseClick(Button(dlg, IDC_EXTRACT), Qt::LeftButton);
        });
        QCOMPARE(Texts(ui.boxes),
                 (std::vector<std::string>{kConfirm, "抽出できませんでした。", kConfirm}));
        QCOMPARE(ui.boxes[1].caption, std::string("エラー"));
        QCOMPARE(ui.boxes[1].type, MB_OK);
        QCOMPARE(EngineCalls().size(), std::size_t{1});
    }

    // The stored indexes lie outside their lists, for example 5 for the channels or -1 for the
    // bits, so the list opens with no row selected.
    void aListWithoutASelectionIsNamedAndNothingIsAsked_data() {
        QTest::addColumn<int>("channelIndex");
        QTest::addColumn<int>("bitsIndex");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("listId");
        QTest::newRow("channels") << 5 << 0 << 4 << "「チャンネル」を選択してください。"
                                  << IDC_CHANNELS;
        QTest::newRow("bits") << 0 << -1 << 4 << "「量子化ビット数」を選択してください。"
                              << IDC_BITS;
        QTest::newRow("rate") << 0 << 0 << 9 << "「サンプリングレート」を選択してください。"
                              << IDC_RATE;
        // Both the bits (7) and the rate (-3) are unusable, yet only the bits are named: the check
        // stops at the first missing list, and the bits come before the rate.
        QTest::newRow("first missing first")
            << 0 << 7 << -3 << "「量子化ビット数」を選択してください。" << IDC_BITS;
    }
    void aListWithoutASelectionIsNamedAndNothingIsAsked() {
        QFETCH(int, channelIndex);
        QFETCH(int, bitsIndex);
        QFETCH(int, rateIndex);
        QFETCH(QString, prompt);
        QFETCH(int, listId);
        vexlo::SaveDialogSettings(*AfxGetApp(),
                                  {"/a.avi", "/b.wav", 100, channelIndex, bitsIndex, rateIndex});
        ScriptedUi ui;
        // A Yes is ready although no question is expected. If the command asked anyway, the engine
        // would be called and the last check would fail.
        ui.yesNoAnswers = {IDYES};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            PressKey(Qt::Key_Return);
            // The focus moves to the list that was named, so the user can choose a row at once.
            QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(listId)->Widget());
        });
        // Exactly one box: the prompt comes in place of the confirmation, not before it.
        QCOMPARE(Texts(ui.boxes), std::vector<std::string>{prompt.toStdString()});
        QCOMPARE(ui.boxes[0].caption, std::string("エラー"));
        QCOMPARE(ui.boxes[0].type, MB_OK);
        QVERIFY(EngineCalls().empty());
    }

    // No menu answer is scripted, so nothing is chosen and the dialog stays open while menu after
    // menu is recorded.
    void theSystemMenuEndsWithASeparatorAndTheAboutItem() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            PressKey(Qt::Key_Space, Qt::AltModifier);
            // Right-click on the dialog's background opens the same menu.
            QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    dlg.Widget()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(dlg.Widget(), &click);
            // So do Shift+F10 and the Menu key, with the focus anywhere, once
            // each (X11 also makes a context menu of the Menu key).
            Field(dlg, IDC_AVI_PATH)->setFocus();
            PressKey(Qt::Key_F10, Qt::ShiftModifier);
            // Sent together with the Menu key below, as X11 would do; the two must open one menu
            // between them.
            QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
            QApplication::sendEvent(Field(dlg, IDC_AVI_PATH), &menuKey);
            PressKey(Qt::Key_Menu);
            // F10 alone and Ctrl+Shift+F10 are not among them.
            PressKey(Qt::Key_F10);
            PressKey(Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier);
        });
        // One each for Alt+Space, the right-click, Shift+F10 and the Menu key. The two F10 presses
        // at the end add none.
        QCOMPARE(ui.menus.size(), std::size_t{4});
        const auto& items = ui.menus[0].items;
        // Room for close, a separator and the about item; the index size() - 2 below relies on it.
        QVERIFY(items.size() >= 3);
        QCOMPARE(items.front().id, SC_CLOSE);
        QCOMPARE(items[items.size() - 2].flags, MF_SEPARATOR);
        QCOMPARE(items.back().flags, MF_STRING);
        QCOMPARE(items.back().id, UINT{16});
        QCOMPARE(items.back().text, std::string("ﾊﾞｰｼﾞｮﾝ情報(&A)..."));
        for (const auto& menu : ui.menus) QCOMPARE(menu.items.size(), items.size());
    }

    void closeInTheSystemMenuEndsTheDialogWithCommandTwo() {
        ScriptedUi ui;
        ui.menuAnswers = {SC_CLOSE};
        CExtractDlg dlg;
        const INT_PTR result = RunModal(dlg, [&] { PressKey(Qt::Key_Space, Qt::AltModifier); });
        // The dialog ended by itself with IDCANCEL, which is 2, before the harness had to close
        // it.
        QCOMPARE(result, INT_PTR{IDCANCEL});
        // Leaving through the menu also writes the settings, although the test changed none of
        // them.
        QVERIFY(config_->StoredSettings());
    }

    void theAboutBoxClosesEveryWayAndEnterInItExtractsNothing_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<UINT>("menuId");
        QTest::newRow("OK") << 0 << UINT{16};
        QTest::newRow("Enter") << 1 << UINT{16};
        QTest::newRow("Esc") << 2 << UINT{16};
        QTest::newRow("close box") << 3 << UINT{16};
        // The low four bits of a system command id do not count in Windows: 0x1F without them is
        // 0x10, the 16 of the about item, so this id must open the same box.
        QTest::newRow("Alt+F4, opened by id 0x1F") << 4 << UINT{0x1F};
    }
    void theAboutBoxClosesEveryWayAndEnterInItExtractsNothing() {
        QFETCH(int, way);
        QFETCH(UINT, menuId);
        ScriptedUi ui;
        ui.menuAnswers = {menuId};
        bool sawAbout = false;
        bool aboutClosed = false;
        // Called while the menu is being answered, before the about box exists. The zero timer
        // puts the work off until an event loop runs again, and that is the box's own.
        ui.onMenu = [&](const vexlo::fw::MenuRequest&) {
            // Runs inside the about box's modal loop once it is open.
            QTimer::singleShot(0, [&] {
                QWidget* about = AboutWindow();
                QVERIFY(about);
                const EscapeOnExit guard(about);
                // Keys go to the active window, so nothing is pressed until the box has become
                // active.
                QVERIFY(QTest::qWaitForWindowActive(about));
                sawAbout = true;
                auto labels = about->findChildren<QLabel*>();
                QStringList texts;
                bool icon = false;
                // The icon and the version text are separate labels, so all labels are gone
                // through, and one with a pixmap is enough.
                for (QLabel* label : labels) {
                    texts << label->text();
                    if (!label->pixmap().isNull()) icon = true;
                }
                QVERIFY(icon);
                QVERIFY(texts.contains(QStringLiteral("Vexlo Version 1.00")));
                auto* ok = about->findChild<QPushButton*>();
                QVERIFY(ok);
                QCOMPARE(ok->text(), QStringLiteral("OK"));
                // The focus can arrive a little after activation, so this retries instead of
                // checking once. Enter in way 1 depends on OK having it.
                QTRY_COMPARE(QApplication::focusWidget(), ok);
                switch (way) {
                    case 0:
                        QTest::mouseClick(ok, Qt::LeftButton);
                        break;
                    case 1:
                        PressKey(Qt::Key_Return);
                        break;
                    case 2:
                        PressKey(Qt::Key_Escape);
                        break;
                    case 3:
                        about->close();
                        break;
                    case 4:
                        PressKey(Qt::Key_F4, Qt::AltModifier);
                        break;
                }
                // Taken before the guard is destroyed, so a box that only the guard's Esc closes
                // still counts as not closed.
                aboutClosed = !about->isVisible();
            });
        };
        CExtractDlg dlg;
        const INT_PTR result = RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QStringLiteral("/typed.wav"));
            // Returns only once the about box has closed, because its modal loop runs inside this
            // key press.
            PressKey(Qt::Key_Space, Qt::AltModifier);
            // Back in the main dialog, its fields untouched.
            QVERIFY(dlg.Widget()->isVisible());
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QStringLiteral("/typed.wav"));
        });
        // Both flags start false, so a timer that never ran, or a check that failed early in it,
        // is noticed here.
        QVERIFY(sawAbout);
        QVERIFY(aboutClosed);
        // Esc, Alt+F4 and the close box must end the about box alone; IDCANCEL here would mean
        // that the main dialog had closed with it.
        QCOMPARE(result, INT_PTR{kClosedByHarness});
        // Not even a confirmation: Enter in the about box did not reach the Extract command behind
        // it.
        QVERIFY(ui.boxes.empty());
        QVERIFY(EngineCalls().empty());
    }

    void f1InTheAboutBoxAsksForItsOwnTopic() {
        ScriptedUi ui;
        ui.menuAnswers = {16};
        ui.onMenu = [&](const vexlo::fw::MenuRequest&) {
            QTimer::singleShot(0, [&] {
                QWidget* about = AboutWindow();
                QVERIFY(about);
                const EscapeOnExit guard(about);
                QVERIFY(QTest::qWaitForWindowActive(about));
                // The focus must already be inside the about box, or F1 could go to the main
                // dialog and ask for its topic.
                QTRY_VERIFY(QApplication::focusWidget() &&
                            QApplication::focusWidget()->window() == about);
                PressKey(Qt::Key_F1);
                // Closes the box, so that the Alt+Space press below can return and RunModal can
                // finish.
                PressKey(Qt::Key_Escape);
            });
        };
        CExtractDlg dlg;
        RunModal(dlg, [&] { PressKey(Qt::Key_Space, Qt::AltModifier); });
        // One key press, one request: the main dialog behind the box must not ask for help as
        // well.
        QCOMPARE(ui.helpRequests.size(), std::size_t{1});
        QCOMPARE(ui.helpRequests[0].second, DWORD{0x20064});
    }
};

VEXLO_UI_TEST_MAIN(ExtractCommandTest)
#include "test_extract_command.moc"
