// The track that `-t lang:XXX` names: the first audio track of a film in
// that language (ISO 639-2, bibliographic or terminological, or ISO 639-1).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/platform_error.h"

namespace vexlo::cli {

// The ISO 639-2 codes that `code` (2 or 3 letters, lower case) stands for:
// itself for 3 letters, with the other form where a language has two
// ("ger" and "deu"); the 639-2 forms of a 639-1 code. Empty for an unknown
// 2-letter code.
[[nodiscard]] std::vector<std::string> LanguageCodes(const std::string& code);

struct TrackByLanguage {
    std::optional<int> track;              // 0-based among the audio tracks
    std::optional<PlatformError> failure;  // none in that language: the message lists the languages
};

[[nodiscard]] TrackByLanguage FindTrackByLanguage(const std::string& path, const std::string& code);

}  // namespace vexlo::cli
