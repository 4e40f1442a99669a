// The three choice tables of the output format and the process-wide row
// indices that the lists select and the settings keep. Rows are what the
// program works with; a row's value is looked up only to build a request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vexlo {

struct ChoiceEntry {
    std::string label;
    std::int32_t value = 0;
};

constexpr std::size_t kChannelChoiceCount = 2;
constexpr std::size_t kBitsChoiceCount = 2;
constexpr std::size_t kRateChoiceCount = 9;

// Empty until AssignChoiceTables fills them, as the main dialog does when it
// opens.
extern std::array<ChoiceEntry, kChannelChoiceCount> ChannelChoices;
extern std::array<ChoiceEntry, kBitsChoiceCount> BitsChoices;
extern std::array<ChoiceEntry, kRateChoiceCount> RateChoices;

extern std::int32_t ChannelIndex;
extern std::int32_t BitsIndex;
extern std::int32_t RateIndex;

// Default rows when the settings hold none: mono, 8 bits, 22050 per second.
constexpr std::int32_t kDefaultChannelIndex = 0;
constexpr std::int32_t kDefaultBitsIndex = 0;
constexpr std::int32_t kDefaultRateIndex = 4;

// Gives every row its label and value.
void AssignChoiceTables();

// The row at `index`, or nothing when the index lies outside the table (a list
// without a selection reports -1; a stored index can hold any number).
[[nodiscard]] std::optional<ChoiceEntry> ChoiceRow(std::span<const ChoiceEntry> table,
                                                   std::int32_t index);

}  // namespace vexlo
