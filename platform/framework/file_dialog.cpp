// Open and save dialogs over QFileDialog.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <cctype>

#include "platform/framework/file_dialog.h"
#include "platform/framework/framework_internal.h"
#include "platform/framework/modal_responder.h"

namespace vexlo::fw {

// Asks the user for one file in a modal dialog and turns the answer into a path. The filter string
// is split into descriptions and patterns when the dialog object is constructed. DoModal then
// passes these and the other settings to the current modal responder if it answers file dialogs,
// and otherwise builds a Qt dialog from them. The Qt dialog tests the path and existence flags at
// the moment of accepting and stays open after a refusal. The path is stored just before IDOK is
// returned, so callers read it after that.
std::vector<FileFilter> ParseFileFilter(std::string_view filter) {
    std::vector<FileFilter> filters;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= filter.size()) {
        const std::size_t bar = filter.find('|', start);
        // Text after the last bar is dropped, so a pattern list counts only once a bar closes it.
        // "A|*.a;*.b||" gives the parts "A", "*.a;*.b" and "".
        if (bar == std::string_view::npos) break;
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // Parts are taken in pairs; an odd one left over, such as the empty part that "||" leaves
    // after a full pair, is not read.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;  // "||" ends the list
        FileFilter entry;
        entry.description = std::string(parts[i]);
        std::string_view patterns = parts[i + 1];
        while (!patterns.empty()) {
            const std::size_t semicolon = patterns.find(';');
            std::string_view pattern = patterns.substr(0, semicolon);
            // Empty pieces are skipped: "*.a;;*.b" yields two patterns. An entry whose list is
            // empty is still kept, with no patterns.
            if (!pattern.empty()) entry.patterns.emplace_back(pattern);
            if (semicolon == std::string_view::npos) break;
            patterns.remove_prefix(semicolon + 1);
        }
        filters.push_back(std::move(entry));
    }
    return filters;
}

bool FilterPatternMatches(std::string_view pattern, std::string_view fileName) {
    auto fold = [](char c) {
        // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII
        // text have where char is signed.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // Iterative wildcard match with one backtrack point for the last '*'.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (n < fileName.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(fileName[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string_view::npos) {
            // On a mismatch the last '*' swallows one more character and matching restarts just
            // behind it. With "*.avi" and "a.b.avi", the first '.' matches but 'b' fails against
            // 'a', so the star grows until it covers "a.b".
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here, so whatever is left of the pattern after trailing stars means no
    // match.
    return p == pattern.size();
}

namespace {

// One of the file dialogs' own texts in the language shown.
QString Shown(const char* text) { return QCoreApplication::translate("FileDialog", text); }

// Turns "*.avi" into "*.[aA][vV][iI]". Wildcards, digits, punctuation and letters without case
// pass through unchanged.
QString QtPattern(const std::string& pattern) {
    // Qt's file dialog matches its name filters by case as the file system
    // does; each letter becomes a class of both cases.
    QString result;
    for (const QChar c : QString::fromUtf8(pattern)) {
        if (c.isLetter() && c.toLower() != c.toUpper()) {
            result += u'[';
            result += c.toLower();
            result += c.toUpper();
            result += u']';
        } else {
            result += c;
        }
    }
    return result;
}

class FileDialogWindow : public QFileDialog {
public:
    FileDialogWindow(QWidget* parent, DWORD flags) : QFileDialog(parent), flags_(flags) {}

    // Not calling the base class is what keeps the dialog open, so both refusals return early. A
    // folder skips the two checks and goes straight to Qt's handling.
    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir()) {
                // The folder is tested before the file, so a name in a missing folder is reported
                // as a bad path rather than a missing file.
                if ((flags_ & OFN_PATHMUSTEXIST) && !chosen.absoluteDir().exists()) {
                    // QT_TRANSLATE_NOOP only marks the literal for the translation tools; Shown
                    // looks it up at run time, so both must use the context "FileDialog".
                    Refuse(chosen,
                           Shown(QT_TRANSLATE_NOOP(
                               "FileDialog",
                               "パスが存在しません。\nパスが正しいかどうか確認してください。")));
                    return;
                }
                if ((flags_ & OFN_FILEMUSTEXIST) && !chosen.exists()) {
                    Refuse(chosen, Shown(QT_TRANSLATE_NOOP(
                                       "FileDialog",
                                       "ファイルが見つかりません。\nファイル名が正しいか"
                                       "どうか確認してください。")));
                    return;
                }
            }
        }
        QFileDialog::accept();
    }

private:
    void Refuse(const QFileInfo& chosen, const QString& why) {
        QMessageBox box(this);
        box.setWindowTitle(windowTitle());
        // Plain text keeps a file name that contains markup characters from being rendered as rich
        // text.
        box.setTextFormat(Qt::PlainText);
        box.setIcon(QMessageBox::Warning);
        box.setText(chosen.fileName() + u'\n' + why);
        box.addButton(Shown(QT_TRANSLATE_NOOP("FileDialog", "OK")), QMessageBox::AcceptRole);
        // Blocks until the box is answered; accept() then returns and the user can correct the
        // name.
        box.exec();
    }

    DWORD flags_;
};

}  // namespace
}  // namespace vexlo::fw

// Null strings become empty ones, which DoModal treats as not given. The parent is kept as a bare
// pointer and must still be alive when DoModal runs.
CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags,
                         LPCSTR filter, CWnd* parent)
    : open_(openFileDialog != FALSE),
      defaultExtension_(defaultExtension ? defaultExtension : ""),
      fileName_(fileName ? fileName : ""),
      flags_(flags),
      filters_(vexlo::fw::ParseFileFilter(filter ? filter : "")),
      parent_(parent) {}

// Returns IDOK with pathName_ set, or IDCANCEL with pathName_ left as it was, so a second,
// cancelled run keeps the earlier path.
INT_PTR CFileDialog::DoModal() {
    QWidget* owner =
        parent_ && parent_->Widget() ? parent_->Widget() : vexlo::fw::detail::DefaultOwnerWidget();
    vexlo::fw::FileDialogRequest request{vexlo::fw::detail::HandleFromWidget(owner),
                                         open_,
                                         defaultExtension_,
                                         fileName_,
                                         flags_,
                                         filters_};
    // An answer from the responder replaces the Qt dialog entirely. Its path is stored as given,
    // without the flag checks of accept(); the flags travel in the request.
    if (const auto& answer = vexlo::fw::CurrentModalResponder().fileDialog) {
        const std::optional<std::string> chosen = answer(request);
        if (!chosen) return IDCANCEL;
        pathName_ = CString(*chosen);
        return IDOK;
    }

    vexlo::fw::FileDialogWindow dialog(owner, flags_);
    // This option comes before the other settings because it decides which kind of dialog they
    // apply to. The refusals in accept() rely on Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Keeps the bracketed patterns made by QtPattern out of the displayed filter names.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setWindowTitle(
        open_ ? vexlo::fw::Shown(QT_TRANSLATE_NOOP("FileDialog", "ファイルを開く"))
              : vexlo::fw::Shown(QT_TRANSLATE_NOOP("FileDialog", "名前を付けて保存")));
    dialog.setAcceptMode(open_ ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Existence is checked on accepting, by the flags; a save dialog takes a
    // name that does not exist yet unless OFN_FILEMUSTEXIST is given.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The option is the negative of the flag: with OFN_OVERWRITEPROMPT set, Qt asks before
    // replacing a file when saving.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(flags_ & OFN_OVERWRITEPROMPT));
    if (!defaultExtension_.empty())
        dialog.setDefaultSuffix(QString::fromStdString(defaultExtension_));
    QStringList nameFilters;
    for (const vexlo::fw::FileFilter& entry : filters_) {
        QStringList patterns;
        // Qt expects the patterns in parentheses, separated by spaces: "AVI" with "*.avi" becomes
        // "AVI (*.[aA][vV][iI])".
        for (const std::string& pattern : entry.patterns) patterns << vexlo::fw::QtPattern(pattern);
        nameFilters << QString::fromStdString(entry.description) + QStringLiteral(" (") +
                           patterns.join(u' ') + u')';
    }
    // Without entries the dialog keeps Qt's default filter.
    if (!nameFilters.isEmpty()) dialog.setNameFilters(nameFilters);
    if (!fileName_.empty()) dialog.selectFile(QString::fromStdString(fileName_));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    pathName_ = CString(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString());
    return IDOK;
}
