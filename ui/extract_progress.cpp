#include "ui/extract_progress.h"

#include <algorithm>
#include <cstdio>

namespace vexlo::ui {

std::string ClockText(std::chrono::seconds time) {
    const long long total = std::max<long long>(0, time.count());
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

fw::WorkProgress ExtractionProgress::Describe(const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.step != step_) {
        // A new phase (phases too short to be seen between two polls are
        // simply skipped over).
        step_ = snapshot.step;
        phase_ = snapshot.phase;
        if (phase_ == WorkPhase::Converting) ++conversions_;
        phaseStart_ = shown_;
    }
    double end = phaseStart_;
    std::string words;
    switch (phase_) {
        case WorkPhase::Idle:
            words = "準備しています…";
            break;
        case WorkPhase::Reading:
            end = kReadingEnd;
            words = "AVI ファイルを読み込んでいます…";
            break;
        case WorkPhase::Converting: {
            // A single stage takes the bar as far as two would.
            const bool alone = stages_ == 1;
            end = conversions_ <= 1 && !alone ? kFirstConversionEnd : kSecondConversionEnd;
            if (conversions_ > 1) {
                words = "音声を変換しています（2 段目）…";
            } else if (stages_ == 2) {
                words = "音声を変換しています（1 段目）…";
            } else {
                words = "音声を変換しています…";
            }
            break;
        }
        case WorkPhase::Writing:
            end = 1.0;
            words = "WAVE ファイルに書き込んでいます…";
            break;
    }
    end = std::max(end, phaseStart_);
    const double part = snapshot.total == 0 ? 0.0
                                            : static_cast<double>(snapshot.done) /
                                                  static_cast<double>(snapshot.total);
    shown_ = std::max(shown_, phaseStart_ + (end - phaseStart_) * std::clamp(part, 0.0, 1.0));
    return fw::WorkProgress{shown_, std::move(words)};
}

std::string ExtractionTimeText(std::chrono::seconds elapsed,
                               std::optional<std::chrono::seconds> left) {
    std::string text = "経過 " + ClockText(elapsed) + "　残り ";
    text += left ? "約 " + ClockText(*left) : std::string("計算中");
    return text;
}

fw::ProgressWindowDesign ExtractionWindowDesign(ExtractionProgress& progress) {
    fw::ProgressWindowDesign design;
    design.caption = "抽出中";
    design.cancelText = "キャンセル";
    design.cancellingText = "キャンセルしています…";
    design.finishingText = "WAVE ファイルを仕上げています…";
    design.rewritingText =
        "WAVE ファイルを書き換えています…\n元の内容はもう消えたため、キャンセルできません。";
    design.describe = [&progress](const WorkMonitor::Snapshot& snapshot) {
        return progress.Describe(snapshot);
    };
    design.timeText = ExtractionTimeText;
    return design;
}

}  // namespace vexlo::ui
