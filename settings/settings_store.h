// The six values the main dialog keeps from one run to the next, loaded once
// when it opens and saved once when it closes, in the section "Settings".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/app_profile.h"

namespace vexlo {

struct DialogSettings {
    std::string aviPath;            // "AVI"
    std::string wavePath;           // "WAVE"
    std::int32_t waveBuffer = 0;    // "WAVEBUFFER", decimal text
    std::int32_t channelIndex = 0;  // "CHANNELS", a row of ChannelChoices
    std::int32_t bitsIndex = 0;     // "BITSPERSAMPLE", a row of BitsChoices
    std::int32_t rateIndex = 0;     // "SAMPLESPERSEC", a row of RateChoices
};

// The buffer size a value below 1 is replaced by, on save and on extraction.
constexpr std::int32_t kSubstituteWaveBuffer = 32738;

// The C library's atol on a 32-bit long: leading white space, one optional
// sign, the leading digits with wrap-around on overflow; 0 without digits.
[[nodiscard]] std::int32_t ParseWaveBufferText(std::string_view text);

// Six reads in order: "AVI" (""), "WAVE" (""), "WAVEBUFFER" ("32768"),
// "CHANNELS" (0), "BITSPERSAMPLE" (0), "SAMPLESPERSEC" (4). Unreadable values
// give their defaults; indices are returned as stored, in range or not.
[[nodiscard]] DialogSettings LoadDialogSettings(AppProfile& profile);

// Six writes in the same order, each made whatever became of the one before,
// stored as one change of the settings file (registry::ChangeBatch): several
// instances that close at once leave the six values of one of them, the one
// that closed last. A waveBuffer below 1 is saved as "32738". True when all
// six were stored.
bool SaveDialogSettings(AppProfile& profile, const DialogSettings& settings);

// Tells of settings that could not be saved, once per process: the first call
// writes one line on standard error (the folder and the cause, from the
// platform's last error) and returns the text for the user's box,
// "設定を保存できませんでした。" and the folder on a line of its own; every
// later call returns nothing and writes nothing.
[[nodiscard]] std::optional<std::string> ReportUnsavedSettings(const AppProfile& profile);

}  // namespace vexlo
