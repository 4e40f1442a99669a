/*
 * Turns polled snapshots of an extraction's work into a bar position, a phase text and a line of
 * times for the progress window. ExtractionWindowDesign gives the window its fixed texts and two
 * callbacks, Describe for the snapshots and ExtractionTimeText for the clock line. Describe keeps
 * state between calls (the phase, where the bar stood when it began, the conversions seen so far),
 * so an ExtractionProgress object serves one extraction and needs its snapshots in order.
 */
#include "ui/extract_progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/framework/translation.h"

namespace vexlo::ui {

// The window's words are in the language shown (the catalogue's context
// "ExtractProgress").
using fw::Substitute;
using fw::Translate;

std::string ClockText(std::chrono::seconds time) {
    const long long total = std::max<long long>(0, time.count());
    char text[32];
    // For 3725 seconds, 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60 = 5 give "1:02:05".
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
        // Starts from the bar as last shown, not from the previous phase's mark: reading last seen
        // at 0.08 hands over at 0.08, without a jump.
        phaseStart_ = shown_;
    }
    double end = phaseStart_;
    std::string words;
    switch (phase_) {
        case WorkPhase::Idle:
            words = Translate("ExtractProgress", "準備しています…");
            break;
        case WorkPhase::Listing:  // a film's pass over its packets: reading it too
        case WorkPhase::Reading:
            end = kReadingEnd;
            words = Translate("ExtractProgress", "AVI ファイルを読み込んでいます…");
            break;
        case WorkPhase::Converting: {
            // A single stage takes the bar as far as two would.
            const bool alone = stages_ == 1;
            // An unknown stage count does not compare equal to 1, so a first conversion then stops
            // at 0.75 and leaves room for a second.
            end = conversions_ <= 1 && !alone ? kFirstConversionEnd : kSecondConversionEnd;
            if (conversions_ > 1) {
                words = Translate("ExtractProgress", "音声を変換しています（2 段目）…");
            } else if (stages_ == 2) {
                words = Translate("ExtractProgress", "音声を変換しています（1 段目）…");
            } else {
                words = Translate("ExtractProgress", "音声を変換しています…");
            }
            break;
        }
        case WorkPhase::Writing:
            end = 1.0;
            words = Translate("ExtractProgress", "WAVE ファイルに書き込んでいます…");
            break;
    }
    // Keeps the span from turning negative where the bar already stands past the mark.
    end = std::max(end, phaseStart_);
    // A total of zero counts as no progress, which also avoids dividing by it.
    const double part = snapshot.total == 0 ? 0.0
                                            : static_cast<double>(snapshot.done) /
                                                  static_cast<double>(snapshot.total);
    // A first of two conversions begun at 0.10 and half done shows 0.10 + 0.65 * 0.5 = 0.425.
    shown_ = std::max(shown_, phaseStart_ + (end - phaseStart_) * std::clamp(part, 0.0, 1.0));
    return fw::WorkProgress{shown_, std::move(words)};
}

std::string ExtractionTimeText(std::chrono::seconds elapsed,
                               std::optional<std::chrono::seconds> left) {
    if (!left) {
        return Substitute(Translate("ExtractProgress", "経過 %1　残り 計算中"),
                          {ClockText(elapsed)});
    }
    return Substitute(Translate("ExtractProgress", "経過 %1　残り 約 %2"),
                      {ClockText(elapsed), ClockText(*left)});
}

fw::ProgressWindowDesign ExtractionWindowDesign(ExtractionProgress& progress) {
    fw::ProgressWindowDesign design;
    design.caption = Translate("ExtractProgress", "抽出中");
    design.cancelText = Translate("ExtractProgress", "キャンセル");
    design.cancellingText = Translate("ExtractProgress", "キャンセルしています…");
    design.finishingText = Translate("ExtractProgress", "WAVE ファイルを仕上げています…");
    design.rewritingText = Translate(
        "ExtractProgress",
        "WAVE ファイルを書き換えています…\n元の内容はもう消えたため、キャンセルできません。");
    design.description = Translate(
        "ExtractProgress",
        "AVI ファイルの音声を WAVE ファイルに書き出しています。進み具合と残りの時間を表示します。");
    design.barName = Translate("ExtractProgress", "進み具合");
    design.describe = [&progress](const WorkMonitor::Snapshot& snapshot) {
        return progress.Describe(snapshot);
    };
    design.timeText = ExtractionTimeText;
    return design;
}

}  // namespace vexlo::ui
