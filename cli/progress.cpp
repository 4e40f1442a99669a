#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace vexlo::cli {

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(100);  // at most ten redraws a second
constexpr double kNotYetAll = 0.999;

double PhaseFraction(const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.total == 0) return 0;
    return std::clamp(static_cast<double>(snapshot.done) / static_cast<double>(snapshot.total), 0.0,
                      1.0);
}
}  // namespace

WorkPlan PlanStreamedExtraction(double audioSeconds) {
    return WorkPlan{{1.0}, audioSeconds, WorkPhase::Writing};
}

double DoneFraction(const WorkPlan& plan, const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.step == 0 || snapshot.phase == WorkPhase::Idle) return 0;
    if (plan.onlyPhase) return snapshot.phase == *plan.onlyPhase ? PhaseFraction(snapshot) : 0;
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
    } else if (const auto left = TimeLeftSeconds(figures)) {
        line += "  " + FormatClock(*left) + " left";
    }
    return line;
}

std::optional<double> TimeLeftSeconds(const ProgressFigures& figures) {
    const double working = figures.elapsedSeconds - figures.workBeganSeconds;
    if (figures.fraction >= 1.0 || figures.fraction <= 0.01 || working <= 0.5) return std::nullopt;
    return working * (1 - figures.fraction) / figures.fraction;
}

ProgressFigures ProgressCourse::Next(std::span<const JobProgress> jobs, bool batch,
                                     double elapsedSeconds) {
    ProgressFigures figures = RunFigures(jobs, batch, elapsedSeconds);
    shown_ = std::max(shown_, figures.fraction);
    if (shown_ > 0 && !workBegan_) workBegan_ = elapsedSeconds;
    if (figures.audioDone && figures.audioTotal) figures.audioDone = shown_ * *figures.audioTotal;
    figures.fraction = shown_;
    figures.workBeganSeconds = workBegan_.value_or(elapsedSeconds);
    return figures;
}

ProgressFigures RunFigures(std::span<const JobProgress> jobs, bool batch, double elapsedSeconds) {
    ProgressFigures figures;
    figures.elapsedSeconds = elapsedSeconds;
    const auto over = [](JobState state) {
        return state == JobState::Written || state == JobState::Failed;
    };
    const auto seconds = [](const JobProgress& job) {
        return job.plan ? job.plan->audioSeconds : 0;
    };
    if (!batch && !jobs.empty()) {
        const JobProgress& job = jobs.front();
        static const WorkPlan kNoPlan;
        figures.fraction =
            job.state == JobState::Written
                ? 1.0
                : std::min(DoneFraction(job.plan ? *job.plan : kNoPlan, job.snapshot), kNotYetAll);
        if (seconds(job) > 0) {
            figures.audioTotal = seconds(job);
            figures.audioDone = figures.fraction * seconds(job);
        }
        return figures;
    }
    bool lengthsKnown = !jobs.empty();
    double batchSeconds = 0;
    for (const JobProgress& job : jobs) {
        lengthsKnown = lengthsKnown && seconds(job) > 0;
        batchSeconds += seconds(job);
    }
    std::size_t finished = 0;
    std::size_t failed = 0;
    double done = 0;
    for (const JobProgress& job : jobs) {
        const double weight = lengthsKnown ? seconds(job) : 1.0;
        if (over(job.state)) {
            ++finished;
            if (job.state == JobState::Failed) ++failed;
            done += weight;
        } else if (job.state == JobState::Running && job.plan) {
            done += weight * DoneFraction(*job.plan, job.snapshot);
        }
    }
    const double whole = lengthsKnown ? batchSeconds : static_cast<double>(jobs.size());
    figures.fraction =
        finished == jobs.size() ? 1.0 : std::min(whole > 0 ? done / whole : 0.0, kNotYetAll);
    if (lengthsKnown) {
        figures.audioTotal = batchSeconds;
        figures.audioDone = done;
    }
    figures.prefix = std::to_string(finished) + "/" + std::to_string(jobs.size()) + " files";
    if (failed > 0) *figures.prefix += " (" + std::to_string(failed) + " failed)";
    return figures;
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
