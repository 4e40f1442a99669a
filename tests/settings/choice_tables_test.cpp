// The three choice tables: labels exactly as shown (leading spaces included),
// the values they stand for, the default rows, and a row lookup that never
// reads outside a table.
#include "settings/choice_tables.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vexlo {
namespace {

std::vector<std::string> Labels(std::span<const ChoiceEntry> table) {
    std::vector<std::string> labels;
    for (const auto& row : table) labels.push_back(row.label);
    return labels;
}

std::vector<std::int32_t> Values(std::span<const ChoiceEntry> table) {
    std::vector<std::int32_t> values;
    for (const auto& row : table) values.push_back(row.value);
    return values;
}

// The empty state is what static initialisation leaves, so this looks at it
// before anything in the process assigns the tables (ctest runs every test in
// a process of its own).
TEST(ChoiceTables, AreEmptyUntilAssignedAndThenHoldTheirRowsInOrder) {
    EXPECT_EQ(Labels(RateChoices), std::vector<std::string>(9, ""));
    EXPECT_EQ(Values(ChannelChoices), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(ChannelIndex, 0);
    EXPECT_EQ(BitsIndex, 0);
    EXPECT_EQ(RateIndex, 0);

    AssignChoiceTables();
    EXPECT_EQ(Labels(ChannelChoices), (std::vector<std::string>{"モノラル", "ステレオ"}));
    EXPECT_EQ(Values(ChannelChoices), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(Labels(BitsChoices), (std::vector<std::string>{" 8 Bit", "16 Bit"}));
    EXPECT_EQ(Values(BitsChoices), (std::vector<std::int32_t>{8, 16}));
    EXPECT_EQ(
        Labels(RateChoices),
        (std::vector<std::string>{" 8000 kHz", "11025 kHz", "12000 kHz", "16000 kHz", "22050 kHz",
                                  "24000 kHz", "32000 kHz", "44100 kHz", "48000 kHz"}));
    // The labels say kHz; the values count samples per second.
    EXPECT_EQ(Values(RateChoices), (std::vector<std::int32_t>{8000, 11025, 12000, 16000, 22050,
                                                              24000, 32000, 44100, 48000}));
}

TEST(ChoiceTables, DefaultRowsAreMonoEightBits22050) {
    AssignChoiceTables();
    EXPECT_EQ(ChoiceRow(ChannelChoices, kDefaultChannelIndex)->value, 1);
    EXPECT_EQ(ChoiceRow(BitsChoices, kDefaultBitsIndex)->value, 8);
    EXPECT_EQ(ChoiceRow(RateChoices, kDefaultRateIndex)->label, "22050 kHz");
    EXPECT_EQ(ChoiceRow(RateChoices, kDefaultRateIndex)->value, 22050);
}

TEST(ChoiceTables, RowLookupStaysInsideTheTable) {
    AssignChoiceTables();
    EXPECT_EQ(ChoiceRow(RateChoices, 0)->value, 8000);
    EXPECT_EQ(ChoiceRow(RateChoices, 8)->value, 48000);
    for (std::int32_t index : {-1, 9, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(ChoiceRow(RateChoices, index).has_value()) << index;
    }
    EXPECT_FALSE(ChoiceRow(ChannelChoices, 2).has_value());
    EXPECT_FALSE(ChoiceRow(BitsChoices, -1).has_value());
}

}  // namespace
}  // namespace vexlo
