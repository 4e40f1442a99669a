// The help window.
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/framework/framework_internal.h"
#include "platform/framework/help.h"
#include "platform/framework/modal_responder.h"
#include "platform/framework/translation.h"

namespace vexlo::fw {

// Looks up a numbered topic in a help text and shows it in a small read-only window. WinHelpA
// first offers the request to the modal responder; failing that, it reads the file from the given
// path or the installed folder, picks the topic, falls back to the first one, and passes the text
// to the window. FindHelpTopic does the parsing for both lookups. The window is remembered in a
// static QPointer between calls, so these calls belong on the UI thread.
std::optional<std::string> FindHelpTopic(std::string_view helpText, DWORD context) {
    // Topics start with a line "[0x<hex>]"; the text runs to the next one.
    std::optional<std::string> topic;
    bool inTopic = false;
    std::size_t start = 0;
    while (start < helpText.size()) {
        std::size_t end = helpText.find('\n', start);
        if (end == std::string_view::npos) end = helpText.size();
        std::string_view line = helpText.substr(start, end - start);
        // Files with CRLF line ends lose the '\r' here, so headings still end in "]" and the shown
        // text has plain '\n'.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // "[0x]" has four characters, so a longer line has at least one character between prefix
        // and bracket.
        if (line.size() > 4 && line.starts_with("[0x") && line.ends_with("]")) {
            // The next heading ends the topic, so when a number occurs twice the first one wins.
            if (inTopic) break;
            DWORD number = 0;
            // Skips "[0x" and the closing bracket: for "[0x20066]", nine characters long, this
            // takes five from position 3, "20066".
            const std::string_view digits = line.substr(3, line.size() - 4);
            const auto [rest, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
            // All the digits must be consumed and fit a DWORD; a heading like "[0x20g]" matches no
            // context.
            inTopic =
                error == std::errc() && rest == digits.data() + digits.size() && number == context;
            // Sets an empty string at once, so a topic without text is told apart from a missing
            // one.
            if (inTopic) topic.emplace();
            continue;
        }
        if (inTopic) {
            topic->append(line);
            topic->push_back('\n');
        }
    }
    if (topic) {
        // The blank lines around the topic's text are not part of it.
        while (!topic->empty() && topic->back() == '\n') topic->pop_back();
        while (!topic->empty() && topic->front() == '\n') topic->erase(0, 1);
    }
    return topic;
}

namespace {

// Nothing means the file could not be opened; an empty file gives an empty string, which WinHelpA
// does not treat as a failure.
std::optional<std::string> ReadHelpFile(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll().toStdString();
}

// Reads the number of the first heading and runs the ordinary lookup with it, so the fallback text
// is cut and trimmed like any other topic.
std::optional<std::string> FirstTopic(std::string_view helpText) {
    const std::size_t open = helpText.find("[0x");
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = helpText.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    DWORD number = 0;
    std::from_chars(helpText.data() + open + 3, helpText.data() + close, number, 16);
    return FindHelpTopic(helpText, number);
}

class HelpWindow : public QWidget {
public:
    explicit HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
        // Closing the window deletes it, and the QPointer in WinHelpA becomes null once it is
        // destroyed.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        text_ = new QPlainTextEdit(this);
        text_->setReadOnly(true);
        layout->addWidget(text_);
        resize(640, 460);
    }
    void Show(const QString& title, const QString& text) {
        setWindowTitle(title);
        text_->setPlainText(text);
        if (!isVisible()) {
            // A window of its own: centred on the screen, not over the dialog's
            // corner.
            if (QScreen* shown =
                    parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
                // Centres by subtracting half the window's size: on an available area of 1920 by
                // 1040 at the origin, a 640 by 460 window moves to (640, 290). A visible window is
                // left where the user put it.
                move(shown->availableGeometry().center() - rect().center());
            }
        }
        show();
        // A window that is already visible may lie behind others; show() alone would not bring it
        // forward.
        raise();
        activateWindow();
    }

private:
    QPlainTextEdit* text_;
};

}  // namespace
}  // namespace vexlo::fw

BOOL WinHelpA(HWND owner, LPCSTR helpFile, UINT command, DWORD_PTR data) {
    const std::string fileName = helpFile ? helpFile : "";
    const DWORD context = static_cast<DWORD>(data);
    // The responder is asked before the command is checked, so it also receives commands that the
    // viewer itself turns down.
    if (const auto& answer = vexlo::fw::CurrentModalResponder().help)
        return answer(fileName, context);
    if (command != 0x0001 /* HELP_CONTEXT */ || fileName.empty()) return FALSE;

    const std::filesystem::path asked(fileName);
    std::optional<std::string> text = vexlo::fw::ReadHelpFile(asked);
    if (!text) {
        // Installed: the help file lives in share/vexlo beside bin.
        std::error_code error;
        // The error code overload does not throw; if the link cannot be read, the installed copy
        // is simply not tried. An executable /opt/app/bin/prog leads to /opt/app/share/vexlo/.
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            text = vexlo::fw::ReadHelpFile(exe.parent_path().parent_path() / "share" / "vexlo" /
                                           asked.filename());
        }
    }
    if (!text) return FALSE;
    std::optional<std::string> topic = vexlo::fw::FindHelpTopic(*text, context);
    if (!topic) topic = vexlo::fw::FirstTopic(*text);

    // The window belongs to the dialog that asked, so that the dialog's modal
    // run does not block it; it closes with that dialog at the latest.
    static QPointer<vexlo::fw::HelpWindow> window;
    QWidget* ownerWidget = vexlo::fw::detail::WidgetFromHandle(owner);
    // The handle may be that of a child widget; the help window's parent has to be the top-level
    // window around it.
    if (ownerWidget && ownerWidget->window()) ownerWidget = ownerWidget->window();
    if (window && window->parentWidget() != ownerWidget) window->close();
    if (!window) window = new vexlo::fw::HelpWindow(ownerWidget);
    // "Vexlo ヘルプ" for "Vexlo.HLP" (and for "Vexlo.en.HLP").
    const QString title = QString::fromStdString(
        vexlo::fw::Substitute(vexlo::fw::Translate("Help", "%1 ヘルプ"),
                              {std::filesystem::path(asked.stem()).stem().string()}));
    // A file without any topic still opens the window, with empty text, and counts as success.
    window->Show(title, QString::fromStdString(topic.value_or("")));
    return TRUE;
}
