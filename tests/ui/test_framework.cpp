// The framework's own windows as a user sees them: real message boxes, real
// file dialogs over a real directory, and the help file with its window.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/framework/background_work.h"

#include "tests/ui/dialog_test_support.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;

namespace {

// Runs `inspect` on the next modal window that opens.
void OnNextModal(std::function<void(QWidget*)> inspect) {
    // The zero-delay timer can't fire until an event loop runs, so call this before the blocking
    // call that opens the window: the window's own loop then runs the lambda. Called after it, the
    // check would come too late and nothing would close the window.
    QTimer::singleShot(0, [inspect = std::move(inspect)] {
        QWidget* modal = nullptr;
        // Gives the window about a second to appear, 200 tries of 5 ms each. The wait keeps
        // processing events, so a window that is still being set up can finish opening.
        for (int tries = 0; tries < 200 && !modal; ++tries) {
            modal = QApplication::activeModalWidget();
            if (!modal) QTest::qWait(5);
        }
        // QVERIFY returns from the enclosing function only, which here is the lambda. A failure is
        // recorded, but the test body that called OnNextModal carries on after its modal call.
        QVERIFY(modal);
        // `inspect` usually closes the window, and its owner may have destroyed it by the time
        // control returns here. QPointer turns null in that case, so the check below never touches
        // a dead widget.
        QPointer<QWidget> guard(modal);
        inspect(modal);
        // A failed check leaves the window open: close it so the test goes on.
        if (auto* dialog = qobject_cast<QDialog*>(guard.data()); dialog && dialog->isVisible()) {
            dialog->reject();
        }
    });
}

// Creates an empty file, or empties an existing one. The QFile destructor closes it, so the file
// is complete on disk when this returns.
void Touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Types a name into the dialog's file name field and presses Enter, as a user
// does.
void TypeFileName(QFileDialog* dialog, const QString& name) {
    // This is the object name Qt gives the field in its own widget-based file dialog. A native
    // system dialog has no such child, so the lookup would return null and the check would fail.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setFocus();
    // Without this the typed keys would be added to whatever name the dialog already holds.
    edit->clear();
    QTest::keyClicks(edit, name);
    // Enter is handled before this call returns. If the dialog answers with a box of its own, that
    // box has to be dealt with by an OnNextModal queued beforehand.
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

// Qt Test runs each private slot as one test, and a slot ending in _data supplies the rows for the
// slot of the same name. The modal responder and the box input guard outlive a single test, so a
// test that needs a particular setting makes it itself.
class FrameworkTest : public QObject {
    Q_OBJECT

private slots:
    // Goes through three boxes in turn: Enter on the default Yes, the N key, and Enter again once
    // MB_DEFBUTTON2 has moved the default to No.
    void aYesNoBoxHasJapaneseButtonsWithYesTheDefault() {
        int answer = 0;
        OnNextModal([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("確認"));
            QCOMPARE(box->text(), QStringLiteral("AVI FileName <Input> を使いますか？"));
            // The text holds `<Input>`, which rich text would take for a tag and leave out. Plain
            // text keeps it on the screen.
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->icon(), QMessageBox::NoIcon);
            QStringList labels;
            for (QAbstractButton* button : box->buttons()) labels << button->text();
            // The order of the buttons depends on the platform's style, so the labels are sorted
            // before comparing. い comes before は in code order, which puts いいえ first.
            labels.sort();
            QCOMPARE(labels, QStringList({"いいえ(&N)", "はい(&Y)"}));
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("はい(&Y)"));
            // Esc does not answer a box without a Cancel button.
            QTest::keyClick(box, Qt::Key_Escape);
            QVERIFY(box->isVisible());
            QTest::keyClick(box, Qt::Key_Return);
        });
        // Blocks until the lambda above has closed the box, so `answer` is valid on the next line.
        answer = vexlo::fw::ShowMessageBox(nullptr, "AVI FileName <Input> を使いますか？", "確認",
                                           MB_YESNO);
        QCOMPARE(answer, IDYES);

        // N without Alt is enough: a message box takes the bare letter of a button's mnemonic,
        // here that of いいえ(&N).
        OnNextModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_N); });
        QCOMPARE(vexlo::fw::ShowMessageBox(nullptr, "?", "確認", MB_YESNO), IDNO);

        // With MB_DEFBUTTON2, Enter says No.
        OnNextModal([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("いいえ(&N)"));
            QTest::keyClick(box, Qt::Key_Return);
        });
        QCOMPARE(vexlo::fw::ShowMessageBox(nullptr, "置き換えますか？", "確認",
                                           MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING),
                 IDNO);
    }

    // Measures a real box inside the modal loop, before and after its details open, and judges the
    // numbers once the box is closed. The centre must stay put and the pane must show all its text
    // without scrolling.
    void aBoxShowsItsReasonAndKeepsItsPlaceWhenTheDetailsOpen() {
        QWidget owner;
        owner.resize(600, 400);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        const std::string reason =
            "「とても長い名前の動画ファイル 2026-01-01 家族旅行.avi」を読み込めません。"
            "ファイルがあるか、読み取りが許可されているかを確認してください。";
        std::string details =
            "技術情報: cannot read /home/user/Videos/とても長い名前の動画ファイル"
            " 2026-01-01 家族旅行.avi: Permission denied";
        // Adds twelve lines to the first, so the pane has to grow for thirteen lines in height as
        // well as for one long line in width.
        for (int line = 0; line < 12; ++line)
            details += "\nthe audio chunk at byte 0x1a2b3c is cut off";
        QPoint centre;
        QPoint centreWithDetails;
        // Starts as true so that the check below fails if the lambda gives up before it has
        // measured the pane.
        bool scrolls = true;
        int paneWidth = 0;
        int longestLine = 0;
        int widest = 0;
        OnNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->informativeText(), QString::fromStdString(reason));
            QCOMPARE(box->detailedText(), QString::fromStdString(details));
            QTest::qWait(50);  // the user reads before opening the details
            centre = box->geometry().center();
            QAbstractButton* showDetails = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                // The button that opens the details is found by its role, so the test does not
                // depend on its label.
                if (box->buttonRole(button) == QMessageBox::ActionRole) showDetails = button;
            }
            QVERIFY(showDetails);
            showDetails->click();
            // Lets the box finish its new layout and any move that follows, so the second centre
            // is the final one.
            QTest::qWait(50);
            centreWithDetails = box->geometry().center();
            auto* pane = box->findChild<QTextEdit*>();
            QVERIFY(pane && pane->isVisible());
            // A scroll bar's maximum is above zero only when the content is larger than the
            // viewport in that direction.
            scrolls = pane->verticalScrollBar()->maximum() > 0 ||
                      pane->horizontalScrollBar()->maximum() > 0;
            paneWidth = pane->viewport()->width();
            // Measures each line in the pane's own font, as the width needed to show the longest
            // one unwrapped.
            for (const QString& line : QString::fromStdString(details).split(u'\n'))
                longestLine = std::max(longestLine, pane->fontMetrics().horizontalAdvance(line));
            // A line wider than three fifths of the screen wraps.
            widest = box->screen()->availableGeometry().width() * 3 / 5 -
                     4 * pane->fontMetrics().averageCharWidth();
            QTest::keyClick(box, Qt::Key_Return);
        });
        vexlo::fw::ShowMessageBox(vexlo::fw::HandleOf(&owner), "抽出できませんでした。", "エラー",
                                  MB_OK, 0, vexlo::fw::BoxNotes{reason, details});
        // Allows two pixels in all, because the centre of a rectangle is rounded to whole pixels.
        // A move from 400,300 to 401,301 has length 2 and passes; one to 402,301 has length 3 and
        // fails.
        QVERIFY2((centreWithDetails - centre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2 -> %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(centreWithDetails.x())
                                .arg(centreWithDetails.y())));
        QVERIFY2(!scrolls, "the details need scrolling");
        // The pane must fit its longest line, up to the cap. On a screen 1280 wide with an average
        // character of 8, the cap is 768 - 32 = 736: a 500 pixel line needs 500, a 900 pixel line
        // needs only 736.
        QVERIFY(paneWidth >= std::min(longestLine, widest));
    }

    // However long a reason is, the box is wide enough that its last line
    // is no word's end alone (「ん。」): short texts keep their natural
    // width, long ones come out in even lines.
    void aReasonWrapsIntoEvenLines_data() {
        QTest::addColumn<QString>("reason");
        // At 14 characters this is the only row under the limit of 20 in the test below, so it
        // alone must also stay on one line.
        QTest::newRow("short") << QStringLiteral("抽出はキャンセルされました。");
        QTest::newRow("just over a line") << QStringLiteral(
            "「家族旅行 2026年 夏 北海道 ビデオカメラ 1.avi」は AVI ファイルではありません。");
        QTest::newRow("two and a bit") << QStringLiteral(
            "「家族旅行 2026年 夏 北海道 ビデオカメラ 1.avi」を読み込めません。"
            "ファイルがあるか、読み取りが許可されているかを確認してください。");
        QTest::newRow("two paragraphs") << QStringLiteral(
            "0:15 / 約 0:30 を書き出しました。\n"
            "「家族旅行 2026年 夏 北海道 ビデオカメラ 1.avi」の音声データが壊れているため、変換できません。");
    }
    // Reads the width the box gave its reason label, then repeats the label's word wrapping at
    // that width to learn where each line breaks. The label itself does not tell.
    void aReasonWrapsIntoEvenLines() {
        QFETCH(QString, reason);
        QWidget owner;
        owner.resize(600, 400);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        // An empty responder lets the real box open instead of a scripted answer.
        vexlo::fw::SetModalResponder({});
        std::vector<QStringList> paragraphs;
        int width = 0;
        OnNextModal([&](QWidget* modal) {
            // Qt's internal object name for the label that holds the informative text.
            auto* label = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            QVERIFY(label);
            width = label->contentsRect().width();
            // The label's own wrapping, line by line.
            for (const QString& paragraph : label->text().split(u'\n')) {
                // A QTextLayout lays out a single paragraph, so the text is split at its newlines
                // first and each part is wrapped on its own.
                QTextLayout layout(paragraph, label->font());
                QTextOption option;
                option.setWrapMode(QTextOption::WordWrap);
                layout.setTextOption(option);
                QStringList lines;
                layout.beginLayout();
                // createLine gives an invalid line once the text is used up, which ends the loop.
                // Each line needs its width set before its start and length are read and before
                // the next line is created, since the width decides where it ends.
                for (QTextLine line = layout.createLine(); line.isValid();
                     line = layout.createLine()) {
                    line.setLineWidth(width);
                    lines << paragraph.mid(line.textStart(), line.textLength());
                }
                layout.endLayout();
                paragraphs.push_back(lines);
            }
            static_cast<QDialog*>(modal)->accept();
        });
        vexlo::fw::ShowMessageBox(vexlo::fw::HandleOf(&owner), "抽出できませんでした。", "エラー",
                                  MB_OK, 0, vexlo::fw::BoxNotes{reason.toStdString(), {}});
        // Still zero if the label was never found, in which case `paragraphs` is empty and the
        // loop below would check nothing.
        QVERIFY(width > 0);
        for (const QStringList& lines : paragraphs) {
            // A paragraph on a single line has no leftover end to judge, however short it is.
            if (lines.size() < 2) continue;
            // Six characters is the least a last line may have. A lone 「ん。」 counts two and fails;
            // the message shows the lines joined by | to make the breaks visible.
            QVERIFY2(lines.back().size() >= 6, qPrintable(lines.join('|')));
        }
        // A text that fits on a line is not wrapped.
        if (QString(reason).size() < 20) QCOMPARE(paragraphs.front().size(), 1);
    }

    void aBoxRightAfterAProgressWindowTakesKeysOnceItsGuardIsOver() {
        // The guard is shared by later boxes, so the old value is kept and put back at the end.
        const auto previousGuard = vexlo::fw::SetBoxInputGuard(std::chrono::milliseconds(100));
        QWidget ownerWidget;
        ownerWidget.show();
        CWnd owner;
        owner.Attach(vexlo::fw::HandleOf(&ownerWidget));
        // Written by the timer on the UI thread and read by the work on its own thread, hence
        // atomic.
        std::atomic<bool> seen{false};
        vexlo::WorkMonitor monitor;
        vexlo::fw::ProgressWindowDesign design;
        design.caption = "work";
        // The work lasts until its window has been seen.
        QTimer watch;
        // This runs on the UI thread while RunWorkOffUiThread waits there, so it relies on that
        // call to keep processing events.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (vexlo::fw::CurrentProgressWindow()) seen.store(true);
        });
        watch.start(10);
        vexlo::fw::RunWorkOffUiThread(owner, monitor, design, [&] {
            // The deadline ends the work even if no progress window ever shows. The test then
            // fails on `seen` instead of hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!seen.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        watch.stop();
        QVERIFY(seen.load());
        bool stayedForARepeat = false;
        OnNextModal([&](QWidget* box) {
            // Well past the guard (the box was shown before it was found).
            QTest::qWait(400);
            // The last argument marks the press as an auto-repeat, as a key held down sends.
            // QTest::keyClick sends a fresh press, so this event has to be built by hand.
            QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            // Goes to the focused widget, where a real key press would arrive, or to the box
            // itself if nothing has the focus.
            QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &repeated);
            stayedForARepeat = box->isVisible();
            QTest::keyClick(box, Qt::Key_Return);
        });
        vexlo::fw::SetModalResponder({});
        QCOMPARE(
            vexlo::fw::ShowMessageBox(vexlo::fw::HandleOf(&ownerWidget), "done", "確認", MB_OK),
            IDOK);
        // Undoes the Attach above, as the window belongs to `ownerWidget` and not to the CWnd.
        // This and the guard come before the check of `stayedForARepeat`, because a failed check
        // returns at once and would skip them.
        owner.Detach();
        vexlo::fw::SetBoxInputGuard(previousGuard);
        // A key held down since the progress window does not answer it.
        QVERIFY(stayedForARepeat);
    }

    void anOkBoxWithTheWarningIconBelongsToItsOwner() {
        ScriptedUi none;  // keeps the dialog's own boxes scripted; this box is real
        vexlo::fw::SetModalResponder({});
        QWidget owner;
        owner.show();
        OnNextModal([&owner](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->parentWidget(), &owner);
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QCOMPARE(box->buttons().size(), qsizetype{1});
            QCOMPARE(box->buttons()[0]->text(), QStringLiteral("OK"));
            // With OK as the only button, Esc counts as pressing it, so the answer is IDOK. The
            // Yes/No box above ignores the same key.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        const int answer =
            vexlo::fw::ShowMessageBox(vexlo::fw::HandleOf(&owner), "整数を入力してください。",
                                      "Vexlo", MB_ICONWARNING | MB_OK);
        QCOMPARE(answer, IDOK);
    }

    void f1InAFrameworkBoxAsksForThatMessagesTopic() {
        std::vector<DWORD> contexts;
        vexlo::fw::ModalResponder responder;
        // Records which topic was asked for. It holds a reference to the local `contexts`, so it
        // must not stay installed after this test.
        responder.help = [&](const std::string&, DWORD context) {
            contexts.push_back(context);
            return FALSE;  // so the help-failure box follows, where F1 does nothing
        };
        const vexlo::fw::ModalResponder previous = vexlo::fw::SetModalResponder(responder);
        // The inner call is queued before F1 is pressed, so it is already waiting when the failure
        // box opens on top. The first box gets its Enter last, after the failure box has gone.
        OnNextModal([](QWidget* box) {
            // The failure message is a box of its own, over this one.
            OnNextModal([](QWidget* failure) {
                auto* message = qobject_cast<QMessageBox*>(failure);
                QVERIFY(message);
                QCOMPARE(message->text(), QStringLiteral("ﾍﾙﾌﾟの起動に失敗しました。"));
                // Pressed to show that it asks for nothing: a second request would add an entry to
                // `contexts` and fail the comparison at the end.
                QTest::keyClick(failure, Qt::Key_F1);
                QTest::keyClick(failure, Qt::Key_Return);
            });
            QTest::keyClick(box, Qt::Key_F1);
            QTest::keyClick(box, Qt::Key_Return);
        });
        AfxMessageBox(AFX_IDP_PARSE_INT, MB_ICONWARNING | MB_OK);
        // Put back before the comparison, since a failed QCOMPARE returns and would leave a
        // responder pointing at a dead vector.
        vexlo::fw::SetModalResponder(previous);
        QCOMPARE(contexts, std::vector<DWORD>{0x3F110});
    }

    void filtersParseAndMatchRegardlessOfCase() {
        // Descriptions and patterns alternate between single bars, a double bar ends the list, and
        // semicolons separate the patterns of one entry. This string therefore gives two filters,
        // the second with two patterns.
        const auto filters =
            vexlo::fw::ParseFileFilter("AVIﾌｧｲﾙ(*.avi)|*.avi|Movies|*.avi;*.mp4||");
        QCOMPARE(filters.size(), std::size_t{2});
        QCOMPARE(filters[0].description, std::string("AVIﾌｧｲﾙ(*.avi)"));
        QCOMPARE(filters[1].patterns, (std::vector<std::string>{"*.avi", "*.mp4"}));
        struct Case {
            const char* pattern;
            const char* name;
            bool matches;
        };
        // The pattern must cover the whole name, so `*.avi` refuses clip.avi.wav, and also avi,
        // which lacks the dot. A question mark stands for exactly one character, while a star may
        // stand for none.
        const Case cases[] = {
            {"*.avi", "clip.avi", true},
            {"*.avi", "CLIP0001.AVI", true},
            {"*.avi", "a.Avi", true},
            {"*.avi", "clip.avi.wav", false},
            {"*.avi", "avi", false},
            {"*.wav", "音声.WAV", true},
            {"clip?.avi", "clip1.avi", true},
            {"clip?.avi", "clip.avi", false},
            {"*", "", true},
        };
        for (const Case& c : cases) {
            QVERIFY2(vexlo::fw::FilterPatternMatches(c.pattern, c.name) == c.matches,
                     qPrintable(QStringLiteral("%1 ~ %2").arg(c.pattern, c.name)));
        }
    }

    // The filter must let both spellings of the extension through and hide the .wav file, and the
    // typed name must come back joined to its directory.
    void theOpenDialogListsUpperCaseAviFilesAndGivesTheFullPath() {
        QTemporaryDir directory;
        Touch(directory.filePath("CLIP0001.AVI"));
        Touch(directory.filePath("b.avi"));
        Touch(directory.filePath("sound.wav"));
        OnNextModal([&directory](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            dialog->setDirectory(directory.path());
            auto* view = dialog->findChild<QListView*>("listView");
            QVERIFY(view);
            QStringList shown;
            // The directory is read in the background.
            for (int waited = 0; waited < 5000 && shown.size() < 2; waited += 20) {
                QTest::qWait(20);
                shown.clear();
                QAbstractItemModel* model = view->model();
                // Rows are counted below the view's root index, because the model covers more of
                // the file system than the directory on show.
                for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                    shown << model->index(row, 0, view->rootIndex()).data().toString();
                }
                // Makes the order independent of the dialog's own sorting. Capitals come before
                // small letters here, so CLIP0001.AVI precedes b.avi.
                shown.sort();
            }
            QCOMPARE(shown, QStringList({"CLIP0001.AVI", "b.avi"}));
            TypeFileName(dialog, "CLIP0001.AVI");
        });
        CFileDialog open(TRUE, nullptr, nullptr,
                         OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                         "AVIﾌｧｲﾙ(*.avi)|*.avi||");
        QCOMPARE(open.DoModal(), INT_PTR{IDOK});
        QCOMPARE(open.GetPathName().Str(), directory.filePath("CLIP0001.AVI").toStdString());
    }

    // Saves under a name in an empty directory and expects no objection, then cancels a second
    // dialog and expects an empty path from it.
    void theSaveDialogTakesANameThatDoesNotExistYet() {
        QTemporaryDir directory;
        OnNextModal([&directory](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->setDirectory(directory.path());
            TypeFileName(dialog, "new.wav");
        });
        CFileDialog save(FALSE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                         "WAVEﾌｧｲﾙ(*.wav)|*.wav||");
        QCOMPARE(save.DoModal(), INT_PTR{IDOK});
        QCOMPARE(save.GetPathName().Str(), directory.filePath("new.wav").toStdString());

        OnNextModal([](QWidget* modal) { qobject_cast<QFileDialog*>(modal)->reject(); });
        CFileDialog cancelled(FALSE, nullptr, nullptr, OFN_HIDEREADONLY, "WAVEﾌｧｲﾙ(*.wav)|*.wav||");
        QCOMPARE(cancelled.DoModal(), INT_PTR{IDCANCEL});
        QCOMPARE(cancelled.GetPathName().Str(), std::string());
    }

    void theFlagsRefuseAMissingFileOrFolder_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        QTest::newRow("open: file must exist") << true << "missing.avi"
                                               << "ファイルが見つかりません。";
        // Qt's save dialog keeps its Save button disabled for a folder that
        // does not exist, so no box is needed there.
        QTest::newRow("save: path must exist") << false << "/nonexistent-dir/out.wav"
                                               << "";
    }
    // Types a name the dialog must refuse, notes whether the dialog is still open, and then
    // cancels it. Both rows therefore end in IDCANCEL, and `stayedOpen` is what shows the refusal.
    void theFlagsRefuseAMissingFileOrFolder() {
        QFETCH(bool, open);
        QFETCH(QString, typed);
        QFETCH(QString, why);
        QTemporaryDir directory;
        QString refusal;
        bool stayedOpen = false;
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            dialog->setDirectory(directory.path());
            // An inspector is queued only when a box is due. In the row without one it would find
            // the file dialog or no window at all, and fail its own checks.
            if (!why.isEmpty()) {
                OnNextModal([&](QWidget* box) {
                    auto* message = qobject_cast<QMessageBox*>(box);
                    QVERIFY(message);
                    refusal = message->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
            }
            TypeFileName(dialog, typed);
            // Has to be read before the reject below, which hides the dialog in any case.
            stayedOpen = dialog->isVisible();
            dialog->reject();
        });
        const DWORD flags = open ? OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST
                                 : OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
        CFileDialog dialog(open ? TRUE : FALSE, nullptr, nullptr, flags, "Files(*.*)|*.*||");
        QCOMPARE(dialog.DoModal(), INT_PTR{IDCANCEL});
        QVERIFY(stayedOpen);
        // Looks for the reason within the message, so the rest of the wording is free to differ.
        if (!why.isEmpty()) QVERIFY2(refusal.contains(why), qPrintable(refusal));
    }

    void theShippedHelpFileHasATopicForEachDialog() {
        QFile file(QStringLiteral(VEXLO_HELP_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string text = file.readAll().toStdString();
        // The result is empty when the file has no such topic, so each one is tested before its
        // text is searched. The last check relies on the same rule for a number without a topic.
        const auto main = vexlo::fw::FindHelpTopic(text, 0x20066);
        const auto about = vexlo::fw::FindHelpTopic(text, 0x20064);
        QVERIFY(main && main->find("抽出") != std::string::npos);
        // The way to the version information on a desktop, where Alt+Space
        // may belong to the window manager.
        QVERIFY(main->find("Shift+F10") != std::string::npos);
        // Searched in half-width kana, while the topic below is searched in full-width kana. The
        // two spellings are different strings, so neither search would find the other.
        QVERIFY(main->find("ﾊﾞｰｼﾞｮﾝ情報") != std::string::npos);
        QVERIFY(about && about->find("バージョン") != std::string::npos);
        QVERIFY(!vexlo::fw::FindHelpTopic(text, 0x20065));
    }

    void theHelpWindowShowsTheTopicOrReportsAMissingFile() {
        QWidget owner;
        owner.show();
        const HWND ownerHandle = vexlo::fw::HandleOf(&owner);
        // The help window is not modal: the call returns with the window open, so it is looked up
        // among the top-level windows rather than through OnNextModal.
        QCOMPARE(WinHelpA(ownerHandle, VEXLO_HELP_FILE, HELP_CONTEXT, 0x20064), TRUE);
        QPlainTextEdit* text = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Checks visibility as well as the title, so a hidden window left from earlier is not
            // taken for the one just opened.
            if (window->isVisible() && window->windowTitle().endsWith(QStringLiteral("ヘルプ"))) {
                text = window->findChild<QPlainTextEdit*>();
            }
        }
        // Still null if no visible window had the title, or if that window has no text field.
        QVERIFY(text);
        QVERIFY(text->toPlainText().contains(QStringLiteral("バージョン情報")));
        QCOMPARE(WinHelpA(ownerHandle, "/nonexistent/dir/Nothing.HLP", HELP_CONTEXT, 0x20066),
                 FALSE);
    }
};

// The .moc file must be included after the class, because the class with Q_OBJECT is defined in a
// source file and its generated code needs the full definition.
VEXLO_UI_TEST_MAIN(FrameworkTest)
#include "test_framework.moc"
