#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace vexlo::cli {

namespace {
constexpr double kReadWeight = 1.0;
constexpr double kConvertWeight = 2.0;
constexpr double kWriteWeight = 1.0;
constexpr auto kTickInterval = std::chrono::milliseconds(100);  // at most ten redraws a second

double PhaseFraction(const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.total == 0) return 0;
    return std::clamp(static_cast<double>(snapshot.done) / static_cast<double>(snapshot.total), 0.0,
                      1.0);
}
}  // namespace

WorkPlan PlanExtraction(int conversionStages, double audioSeconds) {
    WorkPlan plan;
    plan.weights.push_back(kReadWeight);
    for (int stage = 0; stage < conversionStages; ++stage) plan.weights.push_back(kConvertWeight);
    plan.weights.push_back(kWriteWeight);
    plan.audioSeconds = audioSeconds;
    return plan;
}

double DoneFraction(const WorkPlan& plan, const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.step == 0 || snapshot.phase == WorkPhase::Idle) return 0;
    if (plan.weights.empty()) return PhaseFraction(snapshot);
    const double whole = std::accumulate(plan.weights.begin(), plan.weights.end(), 0.0);
    // The phase decides where in the plan the work is; the step only tells
    // one converting phase from the next, so a plan with one conversion
    // stage too many or too few still ends with the writing at the end.
    const std::size_t last = plan.weights.size() - 1;
    std::size_t current = 0;
    if (snapshot.phase == WorkPhase::Writing) current = last;
    else if (snapshot.phase == WorkPhase::Converting && last >= 2)
        current = std::clamp<std::size_t>(snapshot.step - 1, 1, last - 1);
    const double before =
        std::accumulate(plan.weights.begin(), plan.weights.begin() + current, 0.0);
    return std::clamp((before + plan.weights[current] * PhaseFraction(snapshot)) / whole, 0.0, 1.0);
}

std::string FormatClock(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string FormatProgressLine(const ProgressFigures& figures) {
    std::string line;
    if (figures.prefix) line += *figures.prefix + "  ";
    char part[64];
    std::snprintf(part, sizeof part, "%3d%%", static_cast<int>(figures.fraction * 100));
    line += part;
    if (figures.audioDone && figures.audioTotal)
        line += "  " + FormatClock(*figures.audioDone) + " / " + FormatClock(*figures.audioTotal);
    if (figures.audioDone && figures.elapsedSeconds > 0.05) {
        std::snprintf(part, sizeof part, "  %.1fx", *figures.audioDone / figures.elapsedSeconds);
        line += part;
    }
    if (figures.fraction >= 1.0) {
        line += "  done in " + FormatClock(figures.elapsedSeconds);
    } else if (figures.fraction > 0.01 && figures.elapsedSeconds > 0.5) {
        const double left = figures.elapsedSeconds * (1 - figures.fraction) / figures.fraction;
        line += "  " + FormatClock(left) + " left";
    }
    return line;
}

ProgressTicker::ProgressTicker(std::function<std::string(double)> line,
                               std::function<void(const std::string&)> draw)
    : line_(std::move(line)), draw_(std::move(draw)), start_(std::chrono::steady_clock::now()) {
    thread_ = std::thread([this] { Run(); });
}

ProgressTicker::~ProgressTicker() { Stop(); }

double ProgressTicker::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressTicker::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        draw_(line_(ElapsedSeconds()));
        lock.lock();
        wake_.wait_for(lock, kTickInterval, [this] { return stopping_; });
    }
}

void ProgressTicker::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
        draw_(line_(ElapsedSeconds()));
    }
}

}  // namespace vexlo::cli
