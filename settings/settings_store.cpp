#include "settings_store.h"

#include <charconv>
#include <cstdint>

#include "ui/choice_tables.h"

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

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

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
        magnitude = magnitude * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (negative) magnitude = 0u - magnitude;
    return static_cast<std::int32_t>(magnitude);
}

DialogSettings LoadDialogSettings(AppProfile& profile) {
    DialogSettings settings;
    settings.aviPath = profile.GetProfileString(kSection, kAviEntry, "");
    settings.wavePath = profile.GetProfileString(kSection, kWaveEntry, "");
    settings.waveBuffer =
        ParseWaveBufferText(profile.GetProfileString(kSection, kWaveBufferEntry, kDefaultWaveBufferText));
    // The stored four bytes are a signed row index.
    settings.channelIndex =
        static_cast<std::int32_t>(profile.GetProfileInt(kSection, kChannelsEntry, kDefaultChannelIndex));
    settings.bitsIndex =
        static_cast<std::int32_t>(profile.GetProfileInt(kSection, kBitsEntry, kDefaultBitsIndex));
    settings.rateIndex =
        static_cast<std::int32_t>(profile.GetProfileInt(kSection, kRateEntry, kDefaultRateIndex));
    return settings;
}

void SaveDialogSettings(AppProfile& profile, const DialogSettings& settings) {
    std::int32_t waveBuffer = settings.waveBuffer < 1 ? kSubstituteWaveBuffer : settings.waveBuffer;
    char digits[16] = {};
    std::to_chars(digits, digits + sizeof digits - 1, waveBuffer);  // positive: no sign, no zeros
    // Each write is made whatever became of the one before; none is reported.
    profile.WriteProfileString(kSection, kAviEntry, settings.aviPath.c_str());
    profile.WriteProfileString(kSection, kWaveEntry, settings.wavePath.c_str());
    profile.WriteProfileString(kSection, kWaveBufferEntry, digits);
    profile.WriteProfileInt(kSection, kChannelsEntry, settings.channelIndex);
    profile.WriteProfileInt(kSection, kBitsEntry, settings.bitsIndex);
    profile.WriteProfileInt(kSection, kRateEntry, settings.rateIndex);
}

}  // namespace vexlo
