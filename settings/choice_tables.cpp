/*
 * Holds the process-wide choice tables and the selected row numbers, and looks up a row by number.
 * The tables start with blank labels and zero values, so AssignChoiceTables has to run before
 * ChoiceRow can give a meaningful row. Until then a number within range still yields an entry,
 * with value 0.
 */
#include "settings/choice_tables.h"

namespace vexlo {

std::array<ChoiceEntry, kChannelChoiceCount> ChannelChoices;
std::array<ChoiceEntry, kBitsChoiceCount> BitsChoices;
std::array<ChoiceEntry, kRateChoiceCount> RateChoices;

std::int32_t ChannelIndex = 0;
std::int32_t BitsIndex = 0;
std::int32_t RateIndex = 0;

void AssignChoiceTables() {
    ChannelChoices = {{{"モノラル", 1}, {"ステレオ", 2}}};
    BitsChoices = {{{" 8 Bit", 8}, {"16 Bit", 16}}};
    // The labels say "kHz" but count samples per second: " 8000 kHz" is 8000.
    RateChoices = {{{" 8000 kHz", 8000},
                    {"11025 kHz", 11025},
                    {"12000 kHz", 12000},
                    {"16000 kHz", 16000},
                    {"22050 kHz", 22050},
                    {"24000 kHz", 24000},
                    {"32000 kHz", 32000},
                    {"44100 kHz", 44100},
                    {"48000 kHz", 48000}}};
}

std::optional<ChoiceEntry> ChoiceRow(std::span<const ChoiceEntry> table, std::int32_t index) {
    // The sign is tested before the cast, which would turn -1 into a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return std::nullopt;
    return table[static_cast<std::size_t>(index)];
}

}  // namespace vexlo
