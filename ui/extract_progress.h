// What the progress window of one extraction shows: the bar over the phases
// the platform reports, the phase in words, the times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/framework/background_work.h"

namespace vexlo::ui {

// Turns the monitor's snapshots of one extraction into the bar and the words.
// An extraction reads the AVI file's audio, converts it in up to two stages
// (each a run of a converting stream) and writes the WAVE file. How many
// stages there are is told when the look ahead before the work found it;
// otherwise it shows only as they begin, and the first is named a first
// stage only once a second one begins. Each phase fills the bar from
// where it stands up to a mark that leaves room for what may follow, the marks
// set by what each phase usually costs (the conversions, decoding above all,
// take most of the time). The bar never goes back.
class ExtractionProgress {
public:
    // The bar's mark at the end of each phase.
    static constexpr double kReadingEnd = 0.10;
    static constexpr double kFirstConversionEnd = 0.75;
    static constexpr double kSecondConversionEnd = 0.92;

    // `stages`: the conversion stages the work runs (0 to 2), when known.
    explicit ExtractionProgress(std::optional<int> stages = std::nullopt) : stages_(stages) {}

    fw::WorkProgress Describe(const WorkMonitor::Snapshot& snapshot);

private:
    std::optional<int> stages_;
    std::uint32_t step_ = 0;
    WorkPhase phase_ = WorkPhase::Idle;
    int conversions_ = 0;    // converting phases begun
    double phaseStart_ = 0;  // the bar where the current phase began
    double shown_ = 0;
};

// 「0:07」, 「12:30」, from an hour on 「1:05:00」.
std::string ClockText(std::chrono::seconds time);

// 「経過 0:07　残り 約 1:05」; without a time left 「残り 計算中」.
std::string ExtractionTimeText(std::chrono::seconds elapsed,
                               std::optional<std::chrono::seconds> left);

// The progress window of an extraction: 「抽出中」, the button 「キャンセル」;
// once the WAVE file takes its place, 「WAVE ファイルを仕上げています…」;
// while a file written in place (one with other hard links) is rewritten,
// words that say why there is no cancel.
// `progress` must outlive the window's run.
fw::ProgressWindowDesign ExtractionWindowDesign(ExtractionProgress& progress);

}  // namespace vexlo::ui
