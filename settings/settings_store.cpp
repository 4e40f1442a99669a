/*
 * Moves the main dialog's settings between a DialogSettings value and the application profile, and
 * words the message for a failed save. Loading falls back to a default for each entry; saving
 * writes all six entries in one batch and leaves the first failure's detail as the last platform
 * error. ReportUnsavedSettings reads that error, so it belongs directly after a failed save.
 */
#include "settings/settings_store.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/base/platform_error.h"
#include "platform/registry/registry.h"

#include "settings/choice_tables.h"

namespace vexlo {
namespace {

constexpr LPCSTR kSection = "Settings";
constexpr LPCSTR kAviEntry = "AVI";
constexpr LPCSTR kWaveEntry = "WAVE";
constexpr LPCSTR kWaveBufferEntry = "WAVEBUFFER";
constexpr LPCSTR kChannelsEntry = "CHANNELS";
constexpr LPCSTR kBitsEntry = "BITSPERSAMPLE";
constexpr LPCSTR kRateEntry = "SAMPLESPERSEC";

constexpr LPCSTR kDefaultWaveBufferText = "32768";
constexpr char kUnsavedSettingsText[] = "設定を保存できませんでした。";

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Reads like C's atoi: leading white space, one optional sign, then digits up to the first other
// character. " -12ab" gives -12, and text without digits gives 0.
std::int32_t ParseWaveBufferText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic keeps exactly the low 32 bits of value * 10 + digit.
    std::uint32_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Overflow wraps instead of failing: "4294967297" is 2^32 + 1 and comes out as 1.
        magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    // Subtracting from zero in unsigned arithmetic negates without signed overflow, even for
    // 2147483648.
    if (negative) magnitude = 0u - magnitude;
    return static_cast<std::int32_t>(magnitude);
}

// Nothing is range-checked here: a row number may lie outside its table, which ChoiceRow answers
// with nothing, and the buffer size may be zero or negative until a save replaces it.
DialogSettings LoadDialogSettings(AppProfile& profile) {
    DialogSettings settings;
    settings.aviPath = profile.GetProfileString(kSection, kAviEntry, "");
    settings.wavePath = profile.GetProfileString(kSection, kWaveEntry, "");
    settings.waveBuffer = ParseWaveBufferText(
        profile.GetProfileString(kSection, kWaveBufferEntry, kDefaultWaveBufferText));
    // The stored four bytes are a signed row index.
    settings.channelIndex = static_cast<std::int32_t>(
        profile.GetProfileInt(kSection, kChannelsEntry, kDefaultChannelIndex));
    settings.bitsIndex =
        static_cast<std::int32_t>(profile.GetProfileInt(kSection, kBitsEntry, kDefaultBitsIndex));
    settings.rateIndex =
        static_cast<std::int32_t>(profile.GetProfileInt(kSection, kRateEntry, kDefaultRateIndex));
    return settings;
}

bool SaveDialogSettings(AppProfile& profile, const DialogSettings& settings) {
    std::int32_t waveBuffer = settings.waveBuffer < 1 ? kSubstituteWaveBuffer : settings.waveBuffer;
    // to_chars writes no terminator; the zeroed array, with its last byte held back, supplies it.
    // The longest value, 2147483647, takes ten characters.
    char digits[16] = {};
    std::to_chars(digits, digits + sizeof digits - 1, waveBuffer);  // positive: no sign, no zeros
    // The six as one change of the settings file: instances that close at
    // once leave one instance's values, never a mix.
    registry::ChangeBatch oneChange;
    // Each write is made whatever became of the one before; none is reported.
    // The first failure's detail is the one kept for the report.
    bool stored = true;
    std::optional<PlatformError> firstFailure;
    auto note = [&](BOOL result) {
        if (result) return;
        // While `stored` is still true this is the first failure; its detail is copied at once
        // because a later call may replace the last error.
        if (stored && LastPlatformError()) firstFailure = *LastPlatformError();
        stored = false;
    };
    note(profile.WriteProfileString(kSection, kAviEntry, settings.aviPath.c_str()));
    note(profile.WriteProfileString(kSection, kWaveEntry, settings.wavePath.c_str()));
    note(profile.WriteProfileString(kSection, kWaveBufferEntry, digits));
    note(profile.WriteProfileInt(kSection, kChannelsEntry, settings.channelIndex));
    note(profile.WriteProfileInt(kSection, kBitsEntry, settings.bitsIndex));
    note(profile.WriteProfileInt(kSection, kRateEntry, settings.rateIndex));
    // The commit can fail even when all six writes succeeded, so its result counts like theirs.
    note(oneChange.Commit() == ERROR_SUCCESS ? TRUE : FALSE);
    // Puts the first failure's detail back in place of whatever the later calls left.
    if (firstFailure) SetLastPlatformError(std::move(*firstFailure));
    return stored;
}

std::optional<std::string> ReportUnsavedSettings(const AppProfile& profile) {
    static std::atomic<bool> reported{false};
    // exchange sets the flag and returns its old value in one step, so even with concurrent
    // callers just one reports; the others get nothing.
    if (reported.exchange(true)) return std::nullopt;
    const std::string folder = profile.StorageFolder();
    const PlatformError* error = LastPlatformError();
    std::fprintf(stderr, "%s: the settings could not be saved in %s: %s\n",
                 profile.ApplicationName().c_str(),
                 folder.empty() ? "(no configuration directory)" : folder.c_str(),
                 error ? Describe(*error).c_str() : "unknown cause");
    return std::string(kUnsavedSettingsText) + "\n" + folder;
}

}  // namespace vexlo
