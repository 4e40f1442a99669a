/*
 * Finds the first audio track of a file whose language matches a requested code. The request is
 * first widened to the three-letter forms a track may carry, then the file is inspected as an AVI
 * and, failing that, as a film file. Both ways fill one list of languages in track order, which
 * serves the search and, when nothing matches, the error text.
 */
#include "cli/track_choice.h"

#include <algorithm>
#include <utility>

#include "platform/avi/avi_file_info.h"
#include "platform/film/film_audio_stream.h"

namespace vexlo::cli {
namespace {

// ISO 639-1 codes and their 639-2 forms (bibliographic first where a
// language has two), for the languages films are most often in.
struct Language {
    const char* twoLetters;
    // The second entry is null where the language has a single three-letter form, so test it
    // before use.
    const char* codes[2];
};
constexpr Language kLanguages[] = {
    {"ar", {"ara", nullptr}}, {"bg", {"bul", nullptr}}, {"ca", {"cat", nullptr}},
    {"cs", {"cze", "ces"}},   {"da", {"dan", nullptr}}, {"de", {"ger", "deu"}},
    {"el", {"gre", "ell"}},   {"en", {"eng", nullptr}}, {"es", {"spa", nullptr}},
    {"et", {"est", nullptr}}, {"eu", {"baq", "eus"}},   {"fa", {"per", "fas"}},
    {"fi", {"fin", nullptr}}, {"fr", {"fre", "fra"}},   {"he", {"heb", nullptr}},
    {"hi", {"hin", nullptr}}, {"hr", {"hrv", nullptr}}, {"hu", {"hun", nullptr}},
    {"id", {"ind", nullptr}}, {"is", {"ice", "isl"}},   {"it", {"ita", nullptr}},
    {"ja", {"jpn", nullptr}}, {"ko", {"kor", nullptr}}, {"lt", {"lit", nullptr}},
    {"lv", {"lav", nullptr}}, {"ms", {"may", "msa"}},   {"nl", {"dut", "nld"}},
    {"no", {"nor", nullptr}}, {"pl", {"pol", nullptr}}, {"pt", {"por", nullptr}},
    {"ro", {"rum", "ron"}},   {"ru", {"rus", nullptr}}, {"sk", {"slo", "slk"}},
    {"sl", {"slv", nullptr}}, {"sr", {"srp", nullptr}}, {"sv", {"swe", nullptr}},
    {"th", {"tha", nullptr}}, {"tr", {"tur", nullptr}}, {"uk", {"ukr", nullptr}},
    {"vi", {"vie", nullptr}}, {"zh", {"chi", "zho"}},
};

}  // namespace

// Any form of a listed language gives all its three-letter forms: "de", "ger" and "deu" each give
// {"ger", "deu"}. The comparison is case-sensitive.
std::vector<std::string> LanguageCodes(const std::string& code) {
    for (const Language& language : kLanguages) {
        const bool named = code == language.twoLetters || code == language.codes[0] ||
                           (language.codes[1] && code == language.codes[1]);
        if (!named) continue;
        std::vector<std::string> codes = {language.codes[0]};
        if (language.codes[1]) codes.emplace_back(language.codes[1]);
        return codes;
    }
    // An unlisted three-letter code is searched for as it stands; anything else gives an empty
    // list, which matches no track.
    if (code.size() == 3) return {code};
    return {};
}

TrackByLanguage FindTrackByLanguage(const std::string& path, const std::string& code) {
    const std::vector<std::string> wanted = LanguageCodes(code);
    std::vector<std::string> languages;  // of the file's tracks, in order, "" for none
    const auto avi = InspectAviFile(path.c_str());
    if (avi.info) {
        // AVI tracks get empty languages, which no wanted code equals, so an AVI always ends in
        // the error below, with its tracks counted there.
        languages.assign(avi.info->audioTracks.size(), "");
    } else if (avi.failure && avi.failure->reason != ErrorReason::NotAnAviFile) {
        // Only a file that is not an AVI goes on to the film reader; other AVI failures are
        // returned as they are.
        return {std::nullopt, avi.failure};
    } else {
        const auto film = film::InspectFilmFile(path.c_str());
        if (!film.layout) return {std::nullopt, film.failure};
        for (const auto& track : film.layout->tracks) {
            std::string language = track.language;
            // Lowercased to meet the table's codes; the unsigned char parameter keeps negative
            // char values out of tolower, where they are undefined.
            std::transform(language.begin(), language.end(), language.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            languages.push_back(std::move(language));
        }
    }
    // File order decides, not the order of the wanted codes. The index returned is 0-based, while
    // the message below counts from 1, as in "track 1: eng, track 2: no language".
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (std::find(wanted.begin(), wanted.end(), languages[i]) != wanted.end())
            return {static_cast<int>(i), std::nullopt};
    std::string listed;
    for (std::size_t i = 0; i < languages.size(); ++i)
        listed += (i ? ", " : "") + std::string("track ") + std::to_string(i + 1) + ": " +
                  (languages[i].empty() ? "no language" : languages[i]);
    PlatformError failure{ErrorCategory::Format, std::nullopt,
                          "no audio track in language " + code + " (" +
                              (listed.empty() ? "no audio tracks" : listed) + ")",
                          ErrorReason::Unspecified};
    return {std::nullopt, std::move(failure)};
}

}  // namespace vexlo::cli
