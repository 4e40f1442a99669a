/*
 * Lets dialog tests run with nobody at the screen: modal requests are recorded and answered from
 * queues, a test body runs inside the dialog's own modal loop, and stored settings are read back
 * from the registry file. The application object is a static, so it exists before main;
 * PrepareUiTests then sets it up, before a dialog is shown. A ScriptedUi has to be alive while a
 * dialog runs for its answers to be used.
 */
#include "tests/ui/dialog_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "resources/resource.h"

namespace {

// The application object of the test program, as the program has its own.
CExtractApp testApp;

}  // namespace

namespace vexlo::test {

void PrepareUiTests() {
    fw::SetResourceTable(&VexloResources());
    // The engine's boxes reach the scripted responder as the program's do.
    fw::ShowPlatformMessageBoxes();
    // TempConfigHome::Company() builds its path with the same word; change the two together, or
    // SettingsFile() may look in the wrong folder.
    testApp.SetRegistryKey("Tembrix");
}

// The responder's functions hold `this`, so the object must outlive their use; the responder it
// replaces is kept for the destructor.
ScriptedUi::ScriptedUi() {
    fw::ModalResponder responder;
    responder.messageBox = [this](const fw::MessageBoxRequest& request) {
        boxes.push_back(request);
        // The hook runs before the queue is read, so it can still add the answer to this very box,
        // and it finds the request already in `boxes`.
        if (onBox) onBox(request);
        // The mask drops the icon and default-button bits, so MB_YESNO | MB_ICONQUESTION still
        // counts as Yes/No. Other box types get IDOK and use up no queued answer.
        if ((request.type & MB_TYPEMASK) != MB_YESNO) return IDOK;
        if (yesNoAnswers.empty()) return IDNO;
        const int answer = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return answer;
    };
    responder.fileDialog =
        [this](const fw::FileDialogRequest& request) -> std::optional<std::string> {
        fileDialogs.push_back(request);
        // An empty queue cancels, and so does a queued nullopt, which is used up: {nullopt,
        // "a.wav"} cancels the first dialog and chooses a path in the second.
        if (fileAnswers.empty()) return std::nullopt;
        std::optional<std::string> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    };
    responder.menu = [this](const fw::MenuRequest& request) -> UINT {
        menus.push_back(request);
        if (onMenu) onMenu(request);
        if (menuAnswers.empty()) return 0;
        const UINT answer = menuAnswers.front();
        menuAnswers.pop_front();
        return answer;
    };
    responder.help = [this](const std::string& file, DWORD context) {
        helpRequests.emplace_back(file, context);
        return helpShown;
    };
    previous_ = fw::SetModalResponder(std::move(responder));
}

// Nested objects have to go in reverse order of their making, or a responder whose owner is gone
// would be put back.
ScriptedUi::~ScriptedUi() { fw::SetModalResponder(std::move(previous_)); }

ScopedConfigHome::ScopedConfigHome() { std::filesystem::create_directories(Config()); }

QString ScopedConfigHome::Path() const { return QString::fromStdString(Config().string()); }

QString ScopedConfigHome::SettingsFile() const {
    return QString::fromStdString(AppFile(AfxGetApp()->ApplicationName()).string());
}

std::optional<registry::RegistrySection> ScopedConfigHome::StoredSettings() const {
    QFile file(SettingsFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll();
    const registry::RegistryDocument document = registry::ParseRegistryFile(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    const registry::RegistrySection* section = registry::FindSection(document, "Settings");
    if (!section) return std::nullopt;
    // Returned as a copy, because the parsed document ends with this call.
    return *section;
}

std::string ScopedConfigHome::Output(std::string_view name) const {
    return (Root() / std::string(name)).string();
}

INT_PTR RunModal(CDialog& dialog, const std::function<void()>& body) {
    // Queued before DoModal() blocks, the timer fires once the modal loop handles events. It holds
    // references to this call's arguments, so it has to run before DoModal() returns.
    QTimer::singleShot(0, [&dialog, &body] {
        QWidget* window = dialog.Widget();
        if (window) {
            window->activateWindow();
            // A window that stays inactive gives just a warning; the body runs all the same.
            if (!QTest::qWaitForWindowActive(window))
                qWarning("the dialog's window did not become active");
        }
        body();
        // The widget is asked for again because the body may have closed the dialog, and the
        // result it chose must then stand. The harness's -2 differs from IDOK (1) and IDCANCEL
        // (2).
        if (dialog.Widget() && dialog.Widget()->isVisible()) dialog.EndDialog(kClosedByHarness);
    });
    return dialog.DoModal();
}

// Null means either that no control has this id or that it is of another widget class; List and
// Button work the same way.
QLineEdit* Field(CDialog& dialog, int id) {
    CWnd* item = dialog.GetDlgItem(id);
    return item ? qobject_cast<QLineEdit*>(item->Widget()) : nullptr;
}

QComboBox* List(CDialog& dialog, int id) {
    CWnd* item = dialog.GetDlgItem(id);
    return item ? qobject_cast<QComboBox*>(item->Widget()) : nullptr;
}

QPushButton* Button(CDialog& dialog, int id) {
    CWnd* item = dialog.GetDlgItem(id);
    return item ? qobject_cast<QPushButton*>(item->Widget()) : nullptr;
}

const char* CancelWayName(CancelWay way) {
    switch (way) {
        case CancelWay::Button:
            return "button";
        case CancelWay::Escape:
            return "Esc";
        case CancelWay::CloseButton:
            return "close button";
    }
    return "?";
}

void CancelFrom(QWidget* progressWindow, CancelWay way) {
    switch (way) {
        case CancelWay::Button:
            // The search takes the first push button at any depth, so a second one in the window
            // could receive the click instead.
            QTest::mouseClick(progressWindow->findChild<QPushButton*>(), Qt::LeftButton);
            break;
        case CancelWay::Escape:
            QTest::keyClick(progressWindow, Qt::Key_Escape);
            break;
        case CancelWay::CloseButton:
            progressWindow->close();
            break;
    }
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    // Reached when no window is active, which RunModal tolerates: the key then goes to the open
    // modal window.
    if (!target) target = QApplication::activeModalWidget();
    if (!target) {
        qWarning("no widget to press a key in");
        return;
    }
    QTest::keyClick(target, key, modifiers);
}

std::optional<std::string> StoredText(const registry::RegistrySection& section,
                                      std::string_view name) {
    const registry::RegistryValue* value = registry::FindValue(section, name);
    // The text must end in a zero byte, which is left off the result: 'a', 'b', 0 gives "ab", and
    // a lone 0 gives an empty string, not nullopt.
    if (!value || value->type != 1 /* REG_SZ */ || value->data.empty() || value->data.back() != 0) {
        return std::nullopt;
    }
    return std::string(value->data.begin(), value->data.end() - 1);
}

std::optional<std::int32_t> StoredNumber(const registry::RegistrySection& section,
                                         std::string_view name) {
    const registry::RegistryValue* value = registry::FindValue(section, name);
    if (!value || value->type != 4 /* REG_DWORD */ || value->data.size() != 4) return std::nullopt;
    std::uint32_t number = 0;
    // Lowest byte first, each widened before the shift so that a high byte of 0x80 or more cannot
    // overflow an int. FE FF FF FF becomes 0xFFFFFFFE, returned as -2.
    for (std::size_t i = 0; i < 4; ++i) number |= std::uint32_t{value->data[i]} << (8 * i);
    return static_cast<std::int32_t>(number);
}

}  // namespace vexlo::test
