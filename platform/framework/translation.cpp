// The program's catalogue and Qt's own translations, and the lookups.
#include "platform/framework/translation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmapCache>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <system_error>

namespace vexlo::fw {
namespace {

// What is shown now. ShowLanguage fills at most one of the two translators, `program` for English
// or `qt` for Japanese. They are owned here because installing a translator does not hand its
// ownership to the application.
struct Installed {
    Language language = Language::Japanese;
    std::unique_ptr<QTranslator> program;
    std::unique_ptr<QTranslator> qt;
};
// Created on first use, so until ShowLanguage runs the language reads as Japanese with no
// translator installed.
Installed& Current() {
    static Installed installed;
    return installed;
}

// The length is passed along because a string_view need not end in a null character.
QString Utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Leaves the pointer null, so a slot that holds nothing can be passed again without harm.
void Remove(std::unique_ptr<QTranslator>& translator) {
    if (!translator) return;
    QCoreApplication::removeTranslator(translator.get());
    translator.reset();
}

// A translator of `file` from the first of `folders` that holds it, or null.
std::unique_ptr<QTranslator> Load(const QString& file, const QStringList& folders) {
    for (const QString& folder : folders) {
        auto translator = std::make_unique<QTranslator>();
        // A file that is there but cannot be loaded counts as absent, and the search goes on to
        // the next folder.
        if (translator->load(file, folder)) return translator;
    }
    return nullptr;
}

}  // namespace

// The first Japanese or English entry decides and other languages are passed over: {"fr-FR",
// "ja-JP"} gives Japanese, {"de"} alone English.
Language LanguageFor(const QStringList& uiLanguages) {
    if (uiLanguages.isEmpty()) return Language::Japanese;
    for (const QString& name : uiLanguages) {
        // "ja", "ja-JP", "ja_JP.UTF-8"; "C", "C.UTF-8", "POSIX".
        const QString language = name.section(u'-', 0, 0).section(u'_', 0, 0).section(u'.', 0, 0);
        // "C.UTF-8" arrives here as "C": the cut at the hyphen leaves "C.UTF", the one at the dot
        // "C".
        if (language == u"ja" || language == u"C" || language == u"POSIX") {
            return Language::Japanese;
        }
        if (language == u"en") return Language::English;
    }
    return Language::English;
}

// Follows the running program's own link, so the working directory plays no part: /opt/x/bin/prog
// gives /opt/x/bin and /opt/x/share/vexlo/translations. If the link cannot be read the list is
// empty, and ShowLanguage then stays with Japanese.
std::vector<std::filesystem::path> CatalogueFolders() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return {exe.parent_path(),
            exe.parent_path().parent_path() / "share" / "vexlo" / "translations"};
}

// Returns the language really shown, which is Japanese when English was asked for but no folder
// has a loadable catalogue. The state is first reset to Japanese, so that fallback has nothing to
// undo.
Language ShowLanguage(Language language, const std::vector<std::filesystem::path>& folders) {
    Installed& installed = Current();
    Remove(installed.program);
    Remove(installed.qt);
    installed.language = Language::Japanese;
    // Resources made for a language (the banner's English line) follow the
    // default locale.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Images are cached by their paths, which both languages share.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QPixmapCache::clear();
    if (language == Language::English) {
        QStringList where;
        for (const std::filesystem::path& folder : folders) {
            where << QString::fromStdString(folder.string());
        }
        installed.program = Load(QStringLiteral("vexlo_en.qm"), where);
        if (installed.program) {
            QCoreApplication::installTranslator(installed.program.get());
            installed.language = Language::English;
            QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
            // Qt's own texts are English already.
            return installed.language;
        }
    }
    // Qt's own windows in Japanese too, when its translations are installed.
    installed.qt =
        Load(QStringLiteral("qtbase_ja"), {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
    // Qt's translation is optional: without it the result is still Japanese.
    if (installed.qt) QCoreApplication::installTranslator(installed.qt.get());
    return installed.language;
}

Language ShownLanguage() { return Current().language; }

// Follows the language ShowLanguage settled on, not the one requested.
std::string HelpFileEnding() { return ShownLanguage() == Language::English ? ".en.HLP" : ".HLP"; }

// A text with no entry in an installed translator comes back as it is, so Japanese needs no
// program catalogue. Null gives an empty string.
std::string Translate(const char* context, const char* source, const char* disambiguation) {
    if (!source || !*source) return source ? source : "";
    return QCoreApplication::translate(context, source, disambiguation).toStdString();
}

// Fills %1 to %4 in a single pass, so a marker inside a value stays as text: "%1 / %2" with "%2"
// and "b" gives "%2 / b", where chained arg calls would give "b / b".
std::string Substitute(std::string_view pattern,
                       std::initializer_list<std::string_view> arguments) {
    const QString text = Utf8(pattern);
    QStringList values;
    for (const std::string_view argument : arguments) values << Utf8(argument);
    switch (values.size()) {
        case 0:
            return text.toStdString();
        case 1:
            return text.arg(values[0]).toStdString();
        case 2:
            return text.arg(values[0], values[1]).toStdString();
        case 3:
            return text.arg(values[0], values[1], values[2]).toStdString();
        default:
            return text.arg(values[0], values[1], values[2], values[3]).toStdString();
    }
}

}  // namespace vexlo::fw
