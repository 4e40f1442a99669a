// Settings that cannot be saved (here: the company folder's name is taken by
// a file) are told of once when the dialog closes, in a box of the program's
// own captioned with its name, and the program goes on.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;

class UnsavedSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void aFolderThatCannotBeMadeIsToldOfOnceAndTheDialogStillCloses() {
        ScopedConfigHome config;
        QFile blocker(config.Path() + "/Tembrix");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::string folder = QDir(config.Path()).filePath("Tembrix").toStdString();
        for (int run = 0; run < 2; ++run) {
            ScriptedUi ui;
            CExtractDlg dlg;
            const INT_PTR result =
                RunModal(dlg, [&] { QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton); });
            QCOMPARE(result, INT_PTR{IDCANCEL});
            QVERIFY(!dlg.m_hWnd);
            if (run == 0) {
                QCOMPARE(ui.boxes.size(), std::size_t{1});
                QCOMPARE(ui.boxes[0].text, "設定を保存できませんでした。\n" + folder);
                QCOMPARE(ui.boxes[0].caption, AfxGetApp()->ApplicationName());
                QCOMPARE(ui.boxes[0].type, UINT{MB_OK});
            } else {
                QVERIFY(ui.boxes.empty());  // once per run
            }
        }
    }
};

VEXLO_UI_TEST_MAIN(UnsavedSettingsTest)
#include "test_unsaved_settings.moc"
