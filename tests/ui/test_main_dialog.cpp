// The main dialog as the user meets it when it opens, while browsing and when
// it closes: real widgets on the offscreen platform, the real settings file,
// boxes and file dialogs answered by a script.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include "platform/framework/window_slot.h"
#include "resources/resource.h"
#include "settings/choice_tables.h"
#include "settings/settings_store.h"
#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;

namespace {

// Reads the rows by index from 0, so the result keeps the order in which the list shows them and
// leaves the current selection alone. An empty list gives an empty result.
QStringList Rows(QComboBox* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->itemText(i);
    return rows;
}

// Writes through the program's own save function, so a dialog opened afterwards finds the values
// as if an earlier run had left them. The tests call it before they build the dialog. In the
// braces stand the two paths, the buffer size and then three row indexes, the last of them for the
// rate list.
void Store(const vexlo::DialogSettings& settings) {
    vexlo::SaveDialogSettings(*AfxGetApp(), settings);
}

// A drag from a file manager released over `target`, delivered as the window
// system delivers it: to the window, which finds the widget under the point
// that takes drops. True when the drop was taken.
bool DropOn(QWidget* target, const QMimeData& data) {
    QWidget* window = target->window();
    // The events go to the window's handle, so the centre of the target has to be given in the
    // coordinates of the window, not in those of the target itself.
    const QPoint at = target->mapTo(window, target->rect().center());
    // The enter event has to come first: Qt picks the widget that receives the drag when it enters
    // and hands the later drop to that widget. A drop without an enter before it would reach
    // nobody.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(window->windowHandle(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(window->windowHandle(), &drop);
    // Both answers count. A target that refuses the drag on entering gives false, whatever became
    // of the drop after it.
    return enter.isAccepted() && drop.isAccepted();
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data exists. The usual course is: store settings, script the answers, build the dialog, act
// inside RunModal while it is open, then look at the result and the settings file. A failed
// QCOMPARE or QVERIFY returns only from the function it stands in, so inside a lambda it ends the
// lambda and the slot carries on after RunModal.
class MainDialogTest : public QObject {
    Q_OBJECT

private:
    // Gives each test its own settings, and lets the test read back what the dialog saved. It is a
    // pointer so that it can be dropped and built anew between tests.
    std::unique_ptr<ScopedConfigHome> config_;

private slots:
    // Runs before every test and every data row, so a row sees neither the settings nor the engine
    // script of the row before it.
    void init() {
        config_ = std::make_unique<ScopedConfigHome>();
        ResetScriptedEngine();
    }
    // Releases the old settings home before the next init builds another. Assigning over a live
    // one in init would construct the new home first and destroy the old one after it, so the two
    // would overlap.
    void cleanup() { config_.reset(); }

    // Nothing is stored beforehand, so what the fields show here are the program's own defaults.
    void firstRunShowsTheDefaultsWithTheFocusOnQuit() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QString());
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QString());
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), QStringLiteral("32768"));
            QCOMPARE(List(dlg, IDC_CHANNELS)->currentText(), QStringLiteral("モノラル"));
            // The leading blank belongs to the row's text, as in " 8000 kHz" below; a comparison
            // without it fails.
            QCOMPARE(List(dlg, IDC_BITS)->currentText(), QStringLiteral(" 8 Bit"));
            // This is row 4, counted from 0, of the nine rates listed below. The same 4 is what
            // closingRightAfterAFirstStartStoresTheDefaults finds in the settings.
            QCOMPARE(List(dlg, IDC_RATE)->currentText(), QStringLiteral("22050 kHz"));
            // Rows in table order, never sorted.
            QCOMPARE(Rows(List(dlg, IDC_CHANNELS)), QStringList({"モノラル", "ステレオ"}));
            QCOMPARE(Rows(List(dlg, IDC_BITS)), QStringList({" 8 Bit", "16 Bit"}));
            QCOMPARE(Rows(List(dlg, IDC_RATE)),
                     QStringList({" 8000 kHz", "11025 kHz", "12000 kHz", "16000 kHz", "22050 kHz",
                                  "24000 kHz", "32000 kHz", "44100 kHz", "48000 kHz"}));
            QCOMPARE(QApplication::focusWidget(), Button(dlg, IDCANCEL));
            QCOMPARE(Button(dlg, IDCANCEL)->text(), QStringLiteral("終了"));
            QCOMPARE(dlg.Widget()->windowTitle(), QStringLiteral("Vexlo"));
        });
        QVERIFY(ui.boxes.empty());
    }

    void theWindowIsFixedAndLabelsShowTheirWholeText() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            QWidget* window = dlg.Widget();
            // Equal smallest and largest sizes leave the user nothing to resize.
            QCOMPARE(window->minimumSize(), window->maximumSize());
            QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
            QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
            // Tab walks the controls in template order, from "終了" round to it.
            Button(dlg, IDCANCEL)->setFocus();
            // The focus starts on the quit button, so the first Tab wraps round to the AVI field
            // and the tenth comes back to the button. The rate comes before the bits here, unlike
            // in the other tests, because this list follows the tab order.
            for (int id : {IDC_AVI_PATH, IDC_WAVE_PATH, IDC_WAVE_BUFFER, IDC_CHANNELS, IDC_RATE,
                           IDC_BITS, IDC_BROWSE_AVI, IDC_BROWSE_WAVE, IDC_EXTRACT, IDCANCEL}) {
                PressKey(Qt::Key_Tab);
                QCOMPARE(QApplication::focusWidget(), dlg.GetDlgItem(id)->Widget());
            }
            const auto labels = window->findChildren<QLabel*>();
            int textLabels = 0;
            for (QLabel* label : labels) {
                // Labels that carry only a picture have no text to measure.
                if (label->text().isEmpty()) continue;
                ++textLabels;
                // Measured in the label's own font: a text wider than its label would be cut off.
                // The text is given as the message so that a failure names the label.
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->text()));
                // Plain text keeps Qt from reading a label's text as markup.
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
            // The count keeps the loop honest: without it the test would also pass if no label
            // with text were found.
            QCOMPARE(textLabels, 6);
            // The banner is shown whole.
            bool banner = false;
            for (QLabel* label : labels) {
                // The width of a pixmap counts its own pixels, and 368 of them are the full banner
                // at scale 1. theBannerAndTheIconAreSharpOnTheScreen checks the size for other
                // scales.
                if (!label->pixmap().isNull() && label->pixmap().width() == 368) banner = true;
            }
            QVERIFY(banner);
        });
    }

    void aSecondWindowOfTheProgramOpensOffsetFromTheFirst() {
        ScriptedUi ui;
        // Opens a dialog, notes its position while it is on the screen and closes it again. The
        // position is copied out because the dialog is gone when the lambda returns.
        auto placeOfADialog = [] {
            CExtractDlg dlg;
            QPoint place;
            RunModal(dlg, [&] { place = dlg.Widget()->pos(); });
            return place;
        };
        const QPoint alone = placeOfADialog();
        QPoint second;
        {
            // Another instance of the program holds the first place.
            vexlo::fw::WindowSlot first(AfxGetApp()->StorageFolder(), AfxGetApp()->ProfileName());
            // Number 0 also shows that the dialog opened just before has given up the first place.
            // The slot is held until the end of this block, so the second dialog has to open
            // beside it.
            QCOMPARE(first.Number(), 0);
            second = placeOfADialog();
        }
        const QPoint offset = second - alone;
        // The exact distance is left open: the test asks only for a shift of more than 10 to the
        // right and the same amount down. The message prints both parts if that fails.
        QVERIFY2(offset.x() > 10 && offset.x() == offset.y(),
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        // Once the other has gone, the first place is free again.
        QCOMPARE(placeOfADialog(), alone);
    }

    void storedSettingsComeBack() {
        // The last three numbers are row indexes, not rates or bit counts: 1 gives the second row
        // of a list, and 8 the last of the nine rates, 48000 kHz. The names outside ASCII show
        // that the text survives the way through the settings file into the fields.
        Store({"/clips/あいう.AVI", "/out/音声.wav", 4096, 1, 1, 8});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/clips/あいう.AVI"));
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QStringLiteral("/out/音声.wav"));
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), QStringLiteral("4096"));
            QCOMPARE(List(dlg, IDC_CHANNELS)->currentText(), QStringLiteral("ステレオ"));
            QCOMPARE(List(dlg, IDC_BITS)->currentText(), QStringLiteral("16 Bit"));
            QCOMPARE(List(dlg, IDC_RATE)->currentText(), QStringLiteral("48000 kHz"));
        });
    }

    // The stored text is converted leniently, unlike text typed into the field: leading blanks are
    // skipped, digits are read up to the first other character, and no digits at all give 0. So "
    // 12abc" shows 12. A number past the range wraps: 2147483648 is one more than the largest int
    // and shows as -2147483648.
    void storedBufferTextShowsAsItConverts_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << "0"
                              << "0";
        QTest::newRow("letters") << "abc"
                                 << "0";
        QTest::newRow("leading digits") << "  12abc"
                                        << "12";
        QTest::newRow("negative") << "-5"
                                  << "-5";
        QTest::newRow("one past the range") << "2147483648"
                                            << "-2147483648";
    }
    void storedBufferTextShowsAsItConverts() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // Written as raw text, since Store takes the buffer as a number and could not leave "abc"
        // in the settings.
        AfxGetApp()->WriteProfileString("Settings", "WAVEBUFFER", stored.toStdString().c_str());
        ScriptedUi ui;
        CExtractDlg dlg;
        // The lambda only looks; the dialog is then closed by the harness, and that way out saves
        // the settings too.
        RunModal(dlg, [&] { QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), shown); });
        // Closing untouched saves a value below 1 as 32738.
        const auto saved = config_->StoredSettings();
        QVERIFY(saved);
        // For the rows above, "12" is stored as it is, while 0, -5 and -2147483648 are below 1 and
        // are stored as 32738.
        const std::string expected = shown.toInt() < 1 ? "32738" : shown.toStdString();
        QCOMPARE(StoredText(*saved, "WAVEBUFFER"), std::optional<std::string>(expected));
    }

    void anIndexOutsideItsListShowsNoSelectionAndIsStoredAsMinusOne() {
        // The rate list has rows 0 to 8, so 9 is just past its end; 5 and -1 lie outside the
        // two-row lists as well.
        Store({"", "", 32768, 5, -1, 9});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            for (int id : {IDC_CHANNELS, IDC_BITS, IDC_RATE}) {
                QCOMPARE(List(dlg, id)->currentIndex(), -1);
                QCOMPARE(List(dlg, id)->currentText(), QString());
            }
            // Closing takes the indexes back from the lists, so the -1 of an empty selection
            // replaces the stored 5 and 9.
            QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
        });
        const auto saved = config_->StoredSettings();
        QVERIFY(saved);
        QCOMPARE(StoredNumber(*saved, "CHANNELS"), std::optional<std::int32_t>(-1));
        QCOMPARE(StoredNumber(*saved, "BITSPERSAMPLE"), std::optional<std::int32_t>(-1));
        QCOMPARE(StoredNumber(*saved, "SAMPLESPERSEC"), std::optional<std::int32_t>(-1));
    }

    // Escape would end an ordinary dialog as a cancel. Here it is pressed from buttons, text
    // fields and a list in turn, since each kind of control could handle the key in its own way.
    void escapeDoesNothingWhereverTheFocusIs() {
        ScriptedUi ui;
        CExtractDlg dlg;
        const INT_PTR result = RunModal(dlg, [&] {
            for (int id :
                 {IDCANCEL, IDC_AVI_PATH, IDC_WAVE_BUFFER, IDC_RATE, IDC_BROWSE_AVI, IDC_EXTRACT}) {
                dlg.GetDlgItem(id)->Widget()->setFocus();
                PressKey(Qt::Key_Escape);
                QVERIFY(dlg.Widget()->isVisible());
            }
        });
        // Had one of the key presses ended the dialog, the result would be that of a command. This
        // value says it was still open when the harness closed it.
        QCOMPARE(result, INT_PTR{kClosedByHarness});
        QVERIFY(ui.boxes.empty());
        QVERIFY(ui.fileDialogs.empty());
    }

    // The numbers are the cases of the switch in the test below; a new row needs a case there too.
    void everyWayOutIsCommandTwoAndSavesAllSixValues_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("click on 終了") << 0;
        QTest::newRow("Space on 終了") << 1;
        QTest::newRow("close box") << 2;
        QTest::newRow("Alt+F4") << 3;
    }
    void everyWayOutIsCommandTwoAndSavesAllSixValues() {
        QFETCH(int, way);
        ScriptedUi ui;
        CExtractDlg dlg;
        const INT_PTR result = RunModal(dlg, [&] {
            // The integer field reads only its first 31 characters, as
            // theIntegerFieldFollowsItsRules shows. This path is longer, and the check after
            // closing makes sure that paths are not cut in that way.
            Field(dlg, IDC_AVI_PATH)
                ->setText(QStringLiteral("/videos/a very long path name beyond 31 characters.avi"));
            Field(dlg, IDC_WAVE_PATH)->setText(QStringLiteral("/sounds/出力.wav"));
            // The largest int has to come through the field, the member and the settings
            // unchanged.
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("2147483647"));
            List(dlg, IDC_CHANNELS)->setCurrentIndex(1);
            List(dlg, IDC_BITS)->setCurrentIndex(1);
            List(dlg, IDC_RATE)->setCurrentIndex(8);
            QPushButton* quit = Button(dlg, IDCANCEL);
            switch (way) {
                case 0:
                    QTest::mouseClick(quit, Qt::LeftButton);
                    break;
                case 1:
                    quit->setFocus();
                    PressKey(Qt::Key_Space);
                    break;
                case 2:
                    // Stands for the close box in the title bar. It must end in the same command
                    // as the button, not just hide the window, or the values would not be saved.
                    dlg.Widget()->close();
                    break;
                case 3:
                    // The focus is put into a text field so that the key is shown to work away
                    // from the quit button as well.
                    Field(dlg, IDC_AVI_PATH)->setFocus();
                    PressKey(Qt::Key_F4, Qt::AltModifier);
                    break;
            }
        });
        // One result for the four ways: each has gone through the command of the quit button. The
        // handle is checked below because the window must be gone once RunModal has returned.
        QCOMPARE(result, INT_PTR{IDCANCEL});
        QVERIFY(ui.boxes.empty());
        QVERIFY(!dlg.m_hWnd);
        const auto saved = config_->StoredSettings();
        QVERIFY(saved);
        QCOMPARE(
            StoredText(*saved, "AVI"),
            std::optional<std::string>("/videos/a very long path name beyond 31 characters.avi"));
        QCOMPARE(StoredText(*saved, "WAVE"), std::optional<std::string>("/sounds/出力.wav"));
        QCOMPARE(StoredText(*saved, "WAVEBUFFER"), std::optional<std::string>("2147483647"));
        QCOMPARE(StoredNumber(*saved, "CHANNELS"), std::optional<std::int32_t>(1));
        QCOMPARE(StoredNumber(*saved, "BITSPERSAMPLE"), std::optional<std::int32_t>(1));
        QCOMPARE(StoredNumber(*saved, "SAMPLESPERSEC"), std::optional<std::int32_t>(8));
    }

    void closingRightAfterAFirstStartStoresTheDefaults() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] { QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton); });
        const auto saved = config_->StoredSettings();
        QVERIFY(saved);
        // An empty path is stored as an empty text. That differs from a missing entry, for which
        // the optional would hold no value and the comparison would fail.
        QCOMPARE(StoredText(*saved, "AVI"), std::optional<std::string>(""));
        QCOMPARE(StoredText(*saved, "WAVE"), std::optional<std::string>(""));
        QCOMPARE(StoredText(*saved, "WAVEBUFFER"), std::optional<std::string>("32768"));
        QCOMPARE(StoredNumber(*saved, "CHANNELS"), std::optional<std::int32_t>(0));
        QCOMPARE(StoredNumber(*saved, "BITSPERSAMPLE"), std::optional<std::int32_t>(0));
        QCOMPARE(StoredNumber(*saved, "SAMPLESPERSEC"), std::optional<std::int32_t>(4));
    }

    // The paths are taken in before the integer, so the typed AVI path reaches its member although
    // the number is refused. The buffer member keeps the 4096 it was loaded with, and closing goes
    // on and saves both.
    void closingWithLettersInTheBufferTellsOnceAndKeepsTheLastValue() {
        Store({"", "", 4096, 0, 0, 4});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/typed.avi"));
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("abc"));
            QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton);
        });
        // Exactly one box: the closing must not read the fields a second time and complain again.
        // The size is checked before the first element is used, because a failed QCOMPARE leaves
        // the test here.
        QCOMPARE(ui.boxes.size(), std::size_t{1});
        QCOMPARE(ui.boxes[0].text, std::string("整数を入力してください。"));
        QCOMPARE(ui.boxes[0].caption, AfxGetApp()->ApplicationName());
        QCOMPARE(ui.boxes[0].type, MB_ICONWARNING | MB_OK);
        const auto saved = config_->StoredSettings();
        QVERIFY(saved);
        QCOMPARE(StoredText(*saved, "AVI"), std::optional<std::string>("/typed.avi"));
        QCOMPARE(StoredText(*saved, "WAVEBUFFER"), std::optional<std::string>("4096"));
    }

    // Browsing changes the member of the chosen path and then writes the members out to the
    // fields, without first taking in what the user typed. The path and the number typed by hand
    // therefore fall back to the stored "/held.wav" and 1000.
    void browsingForTheInputPushesTheOtherFieldsOutAgain() {
        Store({"/old.avi", "/held.wav", 1000, 0, 0, 4});
        ScriptedUi ui;
        // One answer for each file dialog the test will open, used in order.
        ui.fileAnswers = {std::string("/camera/CLIP0001.AVI")};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QStringLiteral("/typed/by/hand.wav"));
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("77"));
            QTest::mouseClick(Button(dlg, IDC_BROWSE_AVI), Qt::LeftButton);
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/camera/CLIP0001.AVI"));
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QStringLiteral("/held.wav"));
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), QStringLiteral("1000"));
        });
        QCOMPARE(ui.fileDialogs.size(), std::size_t{1});
        const vexlo::fw::FileDialogRequest& request = ui.fileDialogs[0];
        QVERIFY(request.open);
        QCOMPARE(request.flags, DWORD{0x1804});
        QCOMPARE(request.defaultExtension, std::string());
        QCOMPARE(request.fileName, std::string());
        QCOMPARE(request.owner, dlg.m_hWnd ? dlg.m_hWnd : request.owner);
        // Checked before the filter is read, so that an empty list fails here and is not indexed.
        QCOMPARE(request.filters.size(), std::size_t{1});
        QCOMPARE(request.filters[0].description, std::string("AVIﾌｧｲﾙ(*.avi)"));
        QCOMPARE(request.filters[0].patterns, std::vector<std::string>{"*.avi"});
    }

    // The same course as for the input, with the roles swapped: the typed AVI path falls back to
    // the stored one when the chosen WAVE name is pushed out.
    void browsingForTheOutputAcceptsANewName() {
        Store({"/held.avi", "", 1000, 0, 0, 4});
        ScriptedUi ui;
        ui.fileAnswers = {std::string("/new/out.wav")};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/typed.avi"));
            QTest::mouseClick(Button(dlg, IDC_BROWSE_WAVE), Qt::LeftButton);
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QStringLiteral("/new/out.wav"));
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/held.avi"));
        });
        QCOMPARE(ui.fileDialogs.size(), std::size_t{1});
        const vexlo::fw::FileDialogRequest& request = ui.fileDialogs[0];
        QVERIFY(!request.open);
        // Compared as a whole, so an extra flag fails as well. The folder has to exist, but no
        // flag asks for an existing file, which is what lets a new name through.
        QCOMPARE(request.flags, DWORD{OFN_HIDEREADONLY | OFN_PATHMUSTEXIST});
        QCOMPARE(request.filters[0].description, std::string("WAVEﾌｧｲﾙ(*.wav)"));
        QCOMPARE(request.filters[0].patterns, std::vector<std::string>{"*.wav"});
    }

    // An answer without a value stands for a cancelled dialog. After it the members are not pushed
    // out, so both typed paths stay, whereas a successful browse would have put the stored ones
    // back.
    void aCancelledBrowseChangesNothing() {
        Store({"/held.avi", "/held.wav", 1000, 0, 0, 4});
        ScriptedUi ui;
        ui.fileAnswers = {std::nullopt, std::nullopt};
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/typed.avi"));
            Field(dlg, IDC_WAVE_PATH)->setText(QStringLiteral("/typed.wav"));
            QTest::mouseClick(Button(dlg, IDC_BROWSE_AVI), Qt::LeftButton);
            QTest::mouseClick(Button(dlg, IDC_BROWSE_WAVE), Qt::LeftButton);
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), QStringLiteral("/typed.avi"));
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), QStringLiteral("/typed.wav"));
        });
        // Shows that both buttons did open a dialog. Without this the unchanged fields would prove
        // nothing.
        QCOMPARE(ui.fileDialogs.size(), std::size_t{2});
    }

    // Blanks around the number and a sign are allowed, other characters are not. A zero counts
    // only when written with a leading digit 0, so "00" passes while "-0" is refused. Numbers
    // beyond the range are accepted and held at the nearest limit: 99999999999 becomes 2147483647.
    // The value column is not used for refused rows.
    void theIntegerFieldFollowsItsRules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("value");
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("two zeros") << "00" << true << 0;
        QTest::newRow("minus zero") << "-0" << false << 0;
        QTest::newRow("blanks around") << " 12 " << true << 12;
        QTest::newRow("tab and minus") << "\t-5" << true << -5;
        QTest::newRow("plus sign") << "+7" << true << 7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("too large") << "99999999999" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, and the value has to
        // have the type of its column.
        QTest::newRow("too small") << "-99999999999" << true << int(-2147483647 - 1);
        QTest::newRow("hexadecimal") << "0x10" << false << 0;
        QTest::newRow("trailing letter") << "12a" << false << 0;
        QTest::newRow("inner blank") << "1 2" << false << 0;
        QTest::newRow("full-width digits") << "１２" << false << 0;
        // The text is cut after 31 characters, so the letters behind 42 are never seen. In the
        // next row the x is the 31st character, is still read, and makes the input invalid.
        QTest::newRow("first 31 characters count")
            << QStringLiteral("0000000000000000000000000000042abcdefghi") << true << 42;
        QTest::newRow("the 31st is still read")
            << QStringLiteral("000000000000000000000000000004x") << false << 0;
    }
    void theIntegerFieldFollowsItsRules() {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(int, value);
        // 555 occurs in none of the rows, so finding it afterwards proves that a refused input
        // left the member alone.
        Store({"", "", 555, 0, 0, 4});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(QStringLiteral("/in.avi"));
            Field(dlg, IDC_WAVE_BUFFER)->setText(typed);
            // The focus is moved away from the field on purpose; otherwise the check that a
            // refusal brings it back could not fail.
            Button(dlg, IDCANCEL)->setFocus();
            const BOOL result = dlg.UpdateData(TRUE);
            QCOMPARE(result != FALSE, accepted);
            QCOMPARE(dlg.m_nWaveBuffer, accepted ? value : 555);
            // Holds for refused rows too, because the path is exchanged before the integer.
            QCOMPARE(dlg.m_strAviPath.Str(), std::string("/in.avi"));
            if (accepted) {
                QVERIFY(ui.boxes.empty());
            } else {
                QCOMPARE(ui.boxes.size(), std::size_t{1});
                QCOMPARE(ui.boxes[0].text, std::string("整数を入力してください。"));
                QCOMPARE(ui.boxes[0].type, MB_ICONWARNING | MB_OK);
                QCOMPARE(QApplication::focusWidget(), Field(dlg, IDC_WAVE_BUFFER));
                // The whole of the refused text is selected, so the next key replaces it. For the
                // empty row both sides are empty.
                QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->selectedText(), typed);
            }
            // Forgets the box of a refused row, so that it is not counted with what follows.
            ui.boxes.clear();
            // Pushing out writes the member in decimal.
            dlg.m_nWaveBuffer = -42;
            dlg.UpdateData(FALSE);
            QCOMPARE(Field(dlg, IDC_WAVE_BUFFER)->text(), QStringLiteral("-42"));
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("1"));
        });
    }

    void aFailedFieldStopsTheExchange() {
        // A text member exchanged after the integer would keep its value: the
        // main dialog's order puts the integer last, so a test dialog order is
        // shown through the paths being taken in before it.
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_WAVE_PATH)->setText(QStringLiteral("/w.wav"));
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("x"));
            QVERIFY(!dlg.UpdateData(TRUE));
            QCOMPARE(dlg.m_strWavePath.Str(), std::string("/w.wav"));
            // The dialog is closed after this lambda, and closing reads the fields again. A valid
            // number keeps that from raising another box.
            Field(dlg, IDC_WAVE_BUFFER)->setText(QStringLiteral("1"));
        });
    }

    void minimizedTheDialogDrawsItsIconInTheMiddle() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            QWidget* window = dlg.Widget();
            // The message returns its result as a number, so the icon handle is cast to be
            // compared with it.
            QCOMPARE(dlg.SendMessage(WM_QUERYDRAGICON),
                     reinterpret_cast<LRESULT>(LoadIcon(IDR_MAINFRAME)));
            window->setWindowState(Qt::WindowMinimized);
            QVERIFY(dlg.IsIconic());
            // Renders the window into an image, which works for a minimized window on the
            // offscreen platform too.
            const QImage drawn = window->grab().toImage();
            // The icon's film frame is blue where the client area is grey.
            const int left = (window->width() - 32 + 1) / 2;
            const int top = (window->height() - 32 + 1) / 2;
            const QColor middle = drawn.pixelColor(left + 7, top + 16);
            // Colours are compared by the gap between blue and red and not by exact value: the
            // frame must be clearly blue, while grey, sampled 20 pixels left of the icon, has the
            // two nearly equal.
            QVERIFY2(middle.blue() > middle.red() + 60, qPrintable(middle.name()));
            const QColor outside = drawn.pixelColor(left - 20, top + 16);
            QVERIFY2(qAbs(outside.blue() - outside.red()) < 20, qPrintable(outside.name()));
            window->setWindowState(Qt::WindowNoState);
        });
    }

    void f1AsksForTheMainDialogsHelpTopic() {
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setFocus();
            PressKey(Qt::Key_F1);
            // Each request is a pair of the help file's path and the topic number.
            QCOMPARE(ui.helpRequests.size(), std::size_t{1});
            QCOMPARE(ui.helpRequests[0].second, DWORD{0x20066});
            const std::string expected = std::string(AfxGetApp()->m_pszHelpFilePath);
            QCOMPARE(ui.helpRequests[0].first, expected);
            QVERIFY(expected.ends_with("/" + AfxGetApp()->ApplicationName() + ".HLP"));
            QVERIFY(ui.boxes.empty());
            // When the help cannot be shown the framework says so.
            ui.helpShown = FALSE;
            PressKey(Qt::Key_F1);
            QCOMPARE(ui.boxes.size(), std::size_t{1});
            QCOMPARE(ui.boxes[0].text, std::string("ﾍﾙﾌﾟの起動に失敗しました。"));
            QCOMPARE(ui.boxes[0].caption, AfxGetApp()->ApplicationName());
            QCOMPARE(ui.boxes[0].type, MB_OK | MB_ICONWARNING);
        });
    }

    // No ScriptedUi is made here, so the box is a real QMessageBox and has to be answered by a key
    // press.
    void theStartUpShowsThePlatformsBoxesAsRealBoxesWithoutOwner() {
        // AfxWinMain as the program runs it; the box comes from the platform
        // layer (as the engine's do) while the main dialog is open.
        auto* app = static_cast<CExtractApp*>(AfxGetApp());
        bool checked = false;
        // The order matters. The outer call runs once the main dialog has its event loop. It
        // queues the inner one and then blocks in MessageBoxA, and the box's own loop runs the
        // inner call, which finds the box open and closes it.
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                QCOMPARE(box->parentWidget(), static_cast<QWidget*>(nullptr));
                QCOMPARE(box->windowTitle(), QStringLiteral("エラー"));
                QCOMPARE(box->text(), QStringLiteral("ファイルを開けません。"));
                checked = true;
                // Return presses the box's default button, which lets MessageBoxA return IDOK to
                // the outer call.
                QTest::keyClick(box, Qt::Key_Return);
            });
            QCOMPARE(MessageBoxA(nullptr, "ファイルを開けません。", "エラー", MB_OK), IDOK);
            auto* main = static_cast<CDialog*>(app->m_pMainWnd);
            // Ends the main dialog through its quit button, so that AfxWinMain can return.
            QTest::mouseClick(qobject_cast<QPushButton*>(main->GetDlgItem(IDCANCEL)->Widget()),
                              Qt::LeftButton);
        });
        QCOMPARE(AfxWinMain(), 0);
        // Set after the last comparison on the box, so it stays false if the inner call never ran
        // or stopped at a failed check.
        QVERIFY(checked);
        // Outside the program's run the platform's boxes go to standard error again.
        QCOMPARE(MessageBoxA(nullptr, "text", "caption", MB_YESNO), IDYES);
    }

    void initInstanceRunsTheDialogAndEndsTheProgram() {
        ScriptedUi ui;
        auto* app = static_cast<CExtractApp*>(AfxGetApp());
        // InitInstance blocks until the dialog is closed, so the click has to be queued first. It
        // runs in the dialog's event loop, when the main window is set and visible.
        QTimer::singleShot(0, [&] {
            CWnd* main = app->m_pMainWnd;
            QVERIFY(main);
            QVERIFY(main->Widget() && main->Widget()->isVisible());
            auto* quit = qobject_cast<QPushButton*>(
                static_cast<CDialog*>(main)->GetDlgItem(IDCANCEL)->Widget());
            QTest::mouseClick(quit, Qt::LeftButton);
        });
        // By MFC convention FALSE tells the framework to end the program and not enter the main
        // message loop; for a program that is one dialog this is the normal end, not an error.
        QCOMPARE(app->InitInstance(), FALSE);
        // The dialog is closed by now, and the application must not keep a pointer to it.
        QCOMPARE(app->m_pMainWnd, static_cast<CWnd*>(nullptr));
        QCOMPARE(app->RegistryKey(), std::string("Tembrix"));
        QVERIFY(config_->StoredSettings());
    }

    void aDroppedFileReplacesTheTextOfItsField_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("aviBefore");  // the fields before the drop
        QTest::addColumn<QString>("waveBefore");
        QTest::addColumn<bool>("taken");
        // The fields afterwards: "%1" is the dropped file, "%w" the WAVE name
        // beside it, "%d" the dropped folder, "%o" another folder holding
        // the WAVE file 書いた.wav.
        QTest::addColumn<QString>("avi");
        QTest::addColumn<QString>("wave");
        // Streams the values in the order of the columns declared above; Qt Test matches them by
        // position and type, so a new column has to be added at the same place here.
        auto row = [](const char* name, const char* where, const char* what, const char* aviBefore,
                      const char* waveBefore, bool taken, const char* avi, const char* wave) {
            QTest::newRow(name) << where << what << aviBefore << waveBefore << taken << avi << wave;
        };
        // The first rows tell when the WAVE name follows a new film. It does when it is empty or
        // is the last film's name with .wav, as 前の.wav is for 前の.avi. A name that differs from the
        // film's, such as 選んだ.wav, was chosen by the user and stays.
        row("file on the AVI field", "avi", "file", "/typed.avi", "/chosen.wav", true, "%1",
            "/chosen.wav");
        row("file on the AVI field, WAVE empty", "avi", "file", "/typed.avi", "", true, "%1", "%w");
        row("file on the AVI field, WAVE proposed for the last one", "avi", "file",
            "/films/前の.avi", "/films/前の.wav", true, "%1", "%w");
        row("file on the AVI field, WAVE chosen beside the last one", "avi", "file",
            "/films/前の.avi", "/films/選んだ.wav", true, "%1", "/films/選んだ.wav");
        // The file written for the last film is not offered again: the new
        // film's name, in the folder the user chose.
        row("file on the AVI field, WAVE chosen and written", "avi", "file", "/films/前の.avi",
            "%o/書いた.wav", true, "%1", "%o/動画 1.wav");
        row("file on the banner", "banner", "file", "/typed.avi", "/chosen.wav", true, "%1",
            "/chosen.wav");
        row("file on a list", "list", "file", "/typed.avi", "", true, "%1", "%w");
        // On the WAVE field an AVI file stands for the WAVE name beside it, and the AVI field is
        // left alone. A WAVE file is taken by its own name, with its extension in capitals as it
        // came.
        row("AVI file on the WAVE field", "wave", "file", "/typed.avi", "/chosen.wav", true,
            "/typed.avi", "%w");
        row("WAVE file on the WAVE field", "wave", "wave file", "/typed.avi", "/chosen.wav", true,
            "/typed.avi", "%1");
        row("two files: the first", "wave", "two", "/typed.avi", "/chosen.wav", true, "/typed.avi",
            "%w");
        // A folder dropped on the WAVE field keeps the film's name, so 映画.avi gives 映画.wav in that
        // folder. Without a film there is no name to use, and the folder is shown with a closing
        // slash.
        row("folder on the WAVE field", "wave", "folder", "/films/映画.avi", "/chosen.wav", true,
            "/films/映画.avi", "%d/映画.wav");
        row("folder on the WAVE field, no AVI", "wave", "folder", "", "/chosen.wav", true, "",
            "%d/");
        // The drop is taken here although neither field changes: a folder is no use as a film.
        row("folder on the AVI field", "avi", "folder", "/typed.avi", "/chosen.wav", true,
            "/typed.avi", "/chosen.wav");
        row("remote URL", "avi", "remote", "/typed.avi", "/chosen.wav", false, "/typed.avi",
            "/chosen.wav");
        // One URL that is not a local file refuses the whole drop, the local file in it included.
        row("remote among files", "avi", "mixed", "/typed.avi", "/chosen.wav", false, "/typed.avi",
            "/chosen.wav");
        // Refused even though the text is a path. A plain line edit would insert dropped text at
        // its cursor.
        row("plain text", "wave", "text", "/typed.avi", "/chosen.wav", false, "/typed.avi",
            "/chosen.wav");
    }
    void aDroppedFileReplacesTheTextOfItsField() {
        QFETCH(QString, where);
        QFETCH(QString, what);
        QFETCH(QString, aviBefore);
        QFETCH(QString, waveBefore);
        QFETCH(bool, taken);
        QFETCH(QString, avi);
        QFETCH(QString, wave);
        QTemporaryDir folder;
        QTemporaryDir other;
        // An empty file is enough: that 書いた.wav exists in the other folder is what sets the
        // "chosen and written" row apart from the merely chosen name.
        QFile written(other.filePath(QStringLiteral("書いた.wav")));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.close();
        // Only the name is made up; the dropped file itself is not created. The blank and the
        // Japanese letters have to survive the way through the URL.
        const QString file = folder.filePath(what == "wave file" ? QStringLiteral("音声 1.WAV")
                                                                 : QStringLiteral("動画 1.avi"));
        const QString second = folder.filePath(QStringLiteral("second.avi"));
        // Fills in the temporary folders, whose names are known only when the row runs. It works
        // on a copy of the text and leaves text without placeholders as it is.
        auto expected = [&](QString text) {
            return text.replace("%1", file)
                .replace("%w", folder.filePath(QStringLiteral("動画 1.wav")))
                .replace("%d", folder.path())
                .replace("%o", other.path());
        };
        QMimeData data;
        if (what == "file" || what == "wave file") data.setUrls({QUrl::fromLocalFile(file)});
        if (what == "two") data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(second)});
        if (what == "remote") data.setUrls({QUrl(QStringLiteral("https://example.com/movie.avi"))});
        if (what == "mixed") {
            data.setUrls(
                {QUrl::fromLocalFile(file), QUrl(QStringLiteral("sftp://host/movie.avi"))});
        }
        if (what == "text") data.setText(file);
        if (what == "folder") data.setUrls({QUrl::fromLocalFile(folder.path())});
        ScriptedUi ui;
        CExtractDlg dlg;
        RunModal(dlg, [&] {
            Field(dlg, IDC_AVI_PATH)->setText(aviBefore);
            // The earlier WAVE text can hold a placeholder too, as in "%o/書いた.wav".
            Field(dlg, IDC_WAVE_PATH)->setText(expected(waveBefore));
            // The cursor in the middle of the text: a drop must not insert there.
            Field(dlg, IDC_AVI_PATH)->setCursorPosition(3);
            Field(dlg, IDC_WAVE_PATH)->setCursorPosition(3);
            QWidget* target = nullptr;
            if (where == "avi") target = Field(dlg, IDC_AVI_PATH);
            if (where == "wave") target = Field(dlg, IDC_WAVE_PATH);
            if (where == "list") target = List(dlg, IDC_RATE);
            if (where == "banner") {
                for (QLabel* label : dlg.Widget()->findChildren<QLabel*>()) {
                    // The banner is found as the label that carries a picture.
                    if (!label->pixmap().isNull()) target = label;
                }
            }
            QVERIFY(target);
            QCOMPARE(DropOn(target, data), taken);
            // In refused rows the expected texts equal those from before the drop, so these two
            // lines also show that nothing was changed.
            QCOMPARE(Field(dlg, IDC_AVI_PATH)->text(), expected(avi));
            QCOMPARE(Field(dlg, IDC_WAVE_PATH)->text(), expected(wave));
        });
        QVERIFY(ui.boxes.empty());
    }

    // Run as well with QT_SCALE_FACTOR=2 (test_main_dialog_scaled).
    void theBannerAndTheIconAreSharpOnTheScreen() {
        ScriptedUi ui;
        CExtractDlg dlg;
        const qreal ratio = qApp->devicePixelRatio();
        RunModal(dlg, [&] {
            QPixmap banner;
            for (QLabel* label : dlg.Widget()->findChildren<QLabel*>()) {
                if (!label->pixmap().isNull()) banner = label->pixmap();
            }
            // The same size on the screen, with a pixel for every pixel of it.
            QCOMPARE(banner.deviceIndependentSize().toSize(), QSize(368, 80));
            QCOMPARE(banner.devicePixelRatio(), ratio);
            QCOMPARE(banner.width(), qRound(368 * ratio));
            const QPixmap icon = dlg.Widget()->windowIcon().pixmap(QSize(32, 32));
            QCOMPARE(icon.width(), qRound(32 * ratio));
            // The images of the dialog at scale 1 are the 32 x 32 and 16 x 16 ones.
            const QList<QSize> sizes = dlg.Widget()->windowIcon().availableSizes();
            QVERIFY(sizes.contains(QSize(32, 32)));
            QVERIFY(sizes.contains(QSize(16, 16)));
        });
    }
};

// Supplies the program's entry point for this class. The generated .moc file is included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
VEXLO_UI_TEST_MAIN(MainDialogTest)
#include "test_main_dialog.moc"
