// --info: what AVI files hold, as text for people or JSON for scripts.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"
#include "platform/avi/avi_file_info.h"

namespace vexlo::cli {

// "PCM", "MP3", "AC-3"...; "unknown" for a tag we have no name for.
[[nodiscard]] const char* CodecName(std::uint16_t formatTag);

// One block per file:
//   a.avi: AVI, 1 RIFF part, index: idx1
//     track 1: PCM (0x0001), 2 channels, 44100 Hz, 16 bits, 0:00:02.000 (88200 samples)
//       warning: ...
[[nodiscard]] std::string InfoText(const std::string& path, const AviFileInfo& info);

// The version of the JSON layout, its "format" key: a script that knows this
// number can trust the keys the manual page lists. It changes when a key
// changes its meaning or type, or goes; keys may be added without a change.
inline constexpr int kInfoJsonFormat = 1;

// One JSON object for the file (its "format", then its description, or
// "error" and "reason").
// Its name is "file", as UTF-8; a name that is not UTF-8 has its exact bytes
// beside it in "pathBytes", in base64.
[[nodiscard]] std::string InfoJson(const std::string& path, const AviFileInspection& inspection);

// Lists every file on standard output; a file that cannot be read is told on
// standard error (and, in JSON, as an entry with "error"). The tolerated
// damage is part of the listing. Returns the exit status: 0 when every file
// was described, else 1.
[[nodiscard]] int ListFiles(const std::vector<std::string>& paths, bool json, Console& console);

// A JSON string literal: UTF-8 kept, control characters escaped, bytes that
// are not UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string JsonString(const std::string& text);

}  // namespace vexlo::cli
