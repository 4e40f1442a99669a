// With the home directory gone (HOME names nothing, no XDG_CONFIG_HOME), the
// dialog opens and closes as ever, the settings that cannot be saved are told
// of once, and no home is made in its place. (Its own process: the report
// comes once per process.)
#include <QPushButton>
#include <QTest>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/ui/dialog_test_support.h"
#include "tests/ui/engine_stub.h"
#include "ui/extract_dlg.h"

using namespace vexlo::test;

class MissingHomeTest : public QObject {
    Q_OBJECT

private slots:
    void aHomeThatIsGoneIsNotMadeAndSavingIsToldOfOnce() {
        ScopedConfigHome config;
        const std::filesystem::path gone = config.Root() / "home-that-is-gone";
        std::optional<std::string> oldHome;
        if (const char* home = std::getenv("HOME")) oldHome = home;
        setenv("HOME", gone.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        ScriptedUi ui;
        {
            CExtractDlg dlg;
            const INT_PTR result =
                RunModal(dlg, [&] { QTest::mouseClick(Button(dlg, IDCANCEL), Qt::LeftButton); });
            QCOMPARE(result, INT_PTR{IDCANCEL});
        }
        if (oldHome) {
            setenv("HOME", oldHome->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        QVERIFY(!std::filesystem::exists(gone));
        QCOMPARE(ui.boxes.size(), std::size_t{1});
        QVERIFY(ui.boxes[0].text.starts_with("設定を保存できませんでした。\n"));
    }
};

VEXLO_UI_TEST_MAIN(MissingHomeTest)
#include "test_missing_home.moc"
