// Helpers of the dialog tests: the application object, a scripted responder
// for boxes, file dialogs, menus and help, a private configuration directory
// per test, and access to the controls of a running dialog.
#pragma once

#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/extract_app.h"
#include "platform/framework/framework.h"
#include "platform/registry/registry_file.h"
#include "tests/support/temp_config_home.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vexlo::test {

// Sets the resources and the registry key as the program does at start-up.
void PrepareUiTests();

// Answers the framework's modal windows and records what they were asked.
class ScriptedUi {
public:
    ScriptedUi();
    ~ScriptedUi();
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;

    std::vector<fw::MessageBoxRequest> boxes;
    // Answers for Yes/No boxes in order; without one, No. OK boxes get IDOK.
    std::deque<int> yesNoAnswers;
    // Runs when a box is asked for, before it is answered.
    std::function<void(const fw::MessageBoxRequest&)> onBox;

    std::vector<fw::FileDialogRequest> fileDialogs;
    // Paths to choose in order; nothing (or no entry) cancels.
    std::deque<std::optional<std::string>> fileAnswers;

    std::vector<fw::MenuRequest> menus;
    // Items to choose in order; without one the menu is dismissed.
    std::deque<UINT> menuAnswers;
    // Runs when a menu is opened, before it is answered.
    std::function<void(const fw::MenuRequest&)> onMenu;

    std::vector<std::pair<std::string, DWORD>> helpRequests;
    BOOL helpShown = TRUE;

private:
    fw::ModalResponder previous_;
};

// A fresh XDG_CONFIG_HOME for one test (TempConfigHome's, made at once), with
// the dialog program's settings file in it.
class ScopedConfigHome : public TempConfigHome {
public:
    ScopedConfigHome();
    [[nodiscard]] QString Path() const;
    // The registry file of the application's settings.
    [[nodiscard]] QString SettingsFile() const;
    // The stored settings as the registry file holds them; null when the file
    // or the section is missing.
    [[nodiscard]] std::optional<registry::RegistrySection> StoredSettings() const;
    // A file `name` in the test's scratch folder, where any user may write:
    // an output that the Extract command's check lets through.
    [[nodiscard]] std::string Output(std::string_view name = "out.wav") const;
};

// Runs dialog.DoModal() and calls `body` inside its modal loop once the window
// is active. A body that leaves the dialog open has it ended with
// kClosedByHarness.
constexpr int kClosedByHarness = -2;
INT_PTR RunModal(CDialog& dialog, const std::function<void()>& body);

QLineEdit* Field(CDialog& dialog, int id);
QComboBox* List(CDialog& dialog, int id);
QPushButton* Button(CDialog& dialog, int id);

// The three ways a user cancels from the progress window.
enum class CancelWay { Button, Escape, CloseButton };
inline constexpr CancelWay kCancelWays[] = {CancelWay::Button, CancelWay::Escape,
                                            CancelWay::CloseButton};
const char* CancelWayName(CancelWay way);
void CancelFrom(QWidget* progressWindow, CancelWay way);

// A key click delivered as the window system delivers keys: to the widget
// with the keyboard focus (or the active window without one).
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The REG_SZ text or REG_DWORD number of a stored value.
std::optional<std::string> StoredText(const registry::RegistrySection& section,
                                      std::string_view name);
std::optional<std::int32_t> StoredNumber(const registry::RegistrySection& section,
                                         std::string_view name);

}  // namespace vexlo::test

#define VEXLO_UI_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv) {                            \
        vexlo::fw::FrameworkApplication application(argc, argv); \
        vexlo::test::PrepareUiTests();                           \
        TestClass test;                                          \
        return QTest::qExec(&test, argc, argv);                  \
    }
