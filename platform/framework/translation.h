// The language the program's windows speak. The program's own texts are
// Japanese and are the source texts of its catalogues: Japanese needs no
// catalogue, English has one (vexlo_en.qm, built from the .ts in the tree).
// Which one is shown follows the languages the system asks for, as Qt reads
// them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
//
// A text is translated where it is used: the framework translates the
// templates' texts (context "Resources"), the boxes' texts and captions
// (context "MessageBox") and its own words; the program translates the texts
// it builds, before it hands them on. A text that the catalogue lacks is shown
// as it is.
#pragma once

#include <QStringList>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::fw {

enum class Language { Japanese, English };

// The language for a list of the user's languages, best first (as
// QLocale::uiLanguages gives them): the first that is Japanese ("ja", "ja-JP")
// or English, the plain C and POSIX locales (and no list at all) counting as
// Japanese: no language was asked for. English when none of them is either,
// since English is the one catalogue there is.
[[nodiscard]] Language LanguageFor(const QStringList& uiLanguages);

// Where the program looks for its catalogues: beside the executable (a build
// tree), then share/vexlo/translations beside its bin folder (installed).
[[nodiscard]] std::vector<std::filesystem::path> CatalogueFolders();

// Shows the program in `language` from now on: the program's catalogue
// (vexlo_<code>.qm, the first found in `folders`) and Qt's own texts (the
// file dialogs, the box's details button) for that language, and that
// language's locale as the default one (the resource system picks the
// images made for it). Japanese needs no catalogue of the program's. Returns the language now
// shown: Japanese when English was asked for but its catalogue cannot be read. Windows made before
// the call keep their texts.
Language ShowLanguage(Language language, const std::vector<std::filesystem::path>& folders);

// The language ShowLanguage last put in place (Japanese before any call).
[[nodiscard]] Language ShownLanguage();

// The help file's ending for the language shown: ".HLP" for Japanese,
// ".en.HLP" for English.
[[nodiscard]] std::string HelpFileEnding();

// `source` in the language shown: its translation under `context` (and
// `disambiguation`, for a text that reads differently in two places), or
// `source` itself when the catalogue has none. UTF-8 in and out.
[[nodiscard]] std::string Translate(const char* context, const char* source,
                                    const char* disambiguation = nullptr);

// `pattern` with %1, %2, ... (up to %4) replaced by `arguments` in one pass:
// an argument that holds "%2" itself stays as it is. For a translated text
// that takes a name: Substitute(Translate(context, "「%1」..."), {name}).
[[nodiscard]] std::string Substitute(std::string_view pattern,
                                     std::initializer_list<std::string_view> arguments);

}  // namespace vexlo::fw
