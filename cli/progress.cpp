#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace vexlo::cli {

namespace {
constexpr auto kTickInterval = std::chrono::milliseconds(100);  // at most ten redraws a second
constexpr double kNotYetAll = 0.999;

// What the bench's inputs cost on one thread (a 15-core machine, other work
// beside): decoding to stereo, in seconds of audio a second, 5.1 AC-3 550,
// E-AC-3 500, AAC 700, DTS 280, stereo MP3 850; to another rate some two
// thirds of that; PCM about a gigabyte of output a second. Eight threads do
// about 6.5 to 8 times what one does. A film's pass over its packets: 0.8
// to 3 s from some 400 MB to 3 GB (opening included), and some 6 seconds of
// one thread's writing to each second before it.
constexpr double kAudioSecondsDecodedPerSecond = 500;  // a codec not in the table
constexpr double kResampledShare = 0.65;
constexpr double kPcmBytesWrittenPerSecond = 1e9;
constexpr double kThreadYield = 0.85;
constexpr double kPassOpeningSeconds = 0.3;
constexpr double kPassBytesPerSecond = 2e9;
constexpr double kPassSecondsPerAudioSecond = 1.0 / 7200;
constexpr double kOneThreadWritingPerSecondBefore = 6;
// How long a phase must have run, and how far, before its own rate is trusted.
constexpr double kPassRateAfterSeconds = 0.2;
constexpr double kWritingRateAfterSeconds = 0.5;
constexpr double kRateAfterFraction = 0.01;
// More than a WAVE or RF64 header: what the writing must have moved by to
// have written its first block.
constexpr double kHeaderBytesAtMost = 4096;

double DecodingRate(const std::string& codec) {
    static const std::pair<const char*, double> kRates[] = {
        {"ac3", 550}, {"eac3", 500}, {"aac", 700}, {"dts", 280}, {"mp3", 850}};
    for (const auto& [name, rate] : kRates)
        if (codec == name) return rate;
    return kAudioSecondsDecodedPerSecond;
}

double PhaseFraction(const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.total == 0) return 0;
    return std::clamp(static_cast<double>(snapshot.done) / static_cast<double>(snapshot.total), 0.0,
                      1.0);
}

// The writing's seconds as expected: by the file's bytes (the writing's own
// total once it has begun, else the length's), else by the time before it.
double ExpectedWritingSeconds(const StreamExpectations& expected, std::uint64_t writingTotal,
                              double secondsBefore) {
    const double bytes =
        writingTotal > 0 ? static_cast<double>(writingTotal) : expected.outputBytes;
    if (bytes > 0) return bytes * expected.writingSecondsPerByte;
    return secondsBefore * expected.writingPerSecondBefore;
}

// The rest of a phase at its rate since it stood at `sinceFraction`, when
// it has one.
std::optional<double> RestAtRate(double sinceSeconds, double sinceFraction, double fraction,
                                 double now, double afterSeconds) {
    const double seconds = now - sinceSeconds;
    const double moved = fraction - sinceFraction;
    if (seconds < afterSeconds || moved < kRateAfterFraction) return std::nullopt;
    return seconds * (1 - fraction) / moved;
}
}  // namespace

StreamExpectations ExpectStream(const StreamFacts& facts) {
    const double yield = facts.threads <= 1 ? 1.0 : facts.threads * kThreadYield;
    const double audioSeconds = std::max(facts.audioSeconds, 0.0);
    StreamExpectations expected;
    if (facts.passOverPackets)
        expected.passSeconds = kPassOpeningSeconds +
                               static_cast<double>(facts.fileBytes) / kPassBytesPerSecond +
                               audioSeconds * kPassSecondsPerAudioSecond;
    expected.outputBytes = audioSeconds * facts.outputBytesPerSecond;
    if (facts.codec == "pcm") {
        expected.writingSecondsPerByte = 1 / kPcmBytesWrittenPerSecond;
        expected.writingPerSecondBefore = 1;
    } else if (facts.outputBytesPerSecond > 0) {
        const double rate =
            DecodingRate(facts.codec) * (facts.resampled ? kResampledShare : 1.0) * yield;
        expected.writingSecondsPerByte = 1 / (rate * facts.outputBytesPerSecond);
        expected.writingPerSecondBefore = kOneThreadWritingPerSecondBefore / yield;
    }
    return expected;
}

WorkPlan PlanStreamedExtraction(double audioSeconds, std::optional<StreamExpectations> expected) {
    return WorkPlan{{1.0}, audioSeconds, WorkPhase::Writing, expected};
}

double DoneFraction(const WorkPlan& plan, const WorkMonitor::Snapshot& snapshot) {
    if (snapshot.step == 0 || snapshot.phase == WorkPhase::Idle) return 0;
    if (plan.onlyPhase && plan.expected) {
        const double pass = plan.expected->passSeconds;
        const double writing = ExpectedWritingSeconds(*plan.expected, 0, pass);
        const double share = pass + writing > 0 ? pass / (pass + writing) : 0;
        if (snapshot.phase == *plan.onlyPhase) return share + (1 - share) * PhaseFraction(snapshot);
        return snapshot.phase == WorkPhase::Listing ? share * PhaseFraction(snapshot) : 0;
    }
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
    if (figures.leftByPhases) return figures.fraction >= 1.0 ? std::nullopt : figures.secondsLeft;
    const double working = figures.elapsedSeconds - figures.workBeganSeconds;
    if (figures.fraction >= 1.0 || figures.fraction <= 0.01 || working <= 0.5) return std::nullopt;
    return working * (1 - figures.fraction) / figures.fraction;
}

ProgressFigures ProgressCourse::Next(std::span<const JobProgress> jobs, bool batch,
                                     double elapsedSeconds) {
    ProgressFigures figures = RunFigures(jobs, batch, elapsedSeconds);
    const JobProgress* one = !batch && jobs.size() == 1 ? &jobs.front() : nullptr;
    if (one && one->plan && one->plan->onlyPhase && one->plan->expected &&
        one->state == JobState::Running) {
        const Found found = Follow(*one->plan->expected, one->snapshot, elapsedSeconds);
        figures.fraction = std::min(found.fraction, kNotYetAll);
        figures.secondsLeft = found.secondsLeft;
        follows_ = true;
    }
    figures.leftByPhases = follows_;
    shown_ = std::max(shown_, figures.fraction);
    if (shown_ > 0 && !workBegan_) workBegan_ = elapsedSeconds;
    if (figures.audioDone && figures.audioTotal)
        figures.audioDone =
            (follows_ && figures.fraction < 1.0 ? written_ : shown_) * *figures.audioTotal;
    figures.fraction = shown_;
    figures.workBeganSeconds = workBegan_.value_or(elapsedSeconds);
    return figures;
}

ProgressCourse::Found ProgressCourse::Follow(const StreamExpectations& expected,
                                             const WorkMonitor::Snapshot& snapshot, double now) {
    const double part = snapshot.step == 0 ? 0 : PhaseFraction(snapshot);
    Found found;
    if (snapshot.phase == WorkPhase::Writing) {
        if (!writingSeen_) {
            // Everything so far came before the writing.
            const double writing = ExpectedWritingSeconds(expected, snapshot.total, now);
            beforeShare_ = now + writing > 0 ? now / (now + writing) : 0;
            writingSeen_ = Mark{now, part};
        }
        // The writing's rate counts from its first block: what comes before
        // it (the header, the first pieces converted) is no part of it.
        const double headerAtMost =
            snapshot.total > 0 ? kHeaderBytesAtMost / static_cast<double>(snapshot.total) : 0;
        if (!writingMoved_ && part > writingSeen_->fraction + headerAtMost)
            writingMoved_ = Mark{now, part};
        written_ = std::max(written_, part);
        found.fraction = beforeShare_ + (1 - beforeShare_) * part;
        if (writingMoved_)
            found.secondsLeft = RestAtRate(writingMoved_->seconds, writingMoved_->fraction, part,
                                           now, kWritingRateAfterSeconds);
        return found;
    }
    // Before the writing: a film's pass over its packets, and whatever else
    // opening the input and its stages takes.
    double passRest = 0;
    if (snapshot.phase == WorkPhase::Listing) {
        if (!passSeen_) passSeen_ = Mark{now, part};
        passRest =
            RestAtRate(passSeen_->seconds, passSeen_->fraction, part, now, kPassRateAfterSeconds)
                .value_or(expected.passSeconds * (1 - part));
    } else if (!passSeen_) {
        passRest = expected.passSeconds;  // not begun yet, if there is one
    }
    const double before = now + passRest;
    const double writing = ExpectedWritingSeconds(expected, 0, before);
    found.fraction = before + writing > 0 ? now / (before + writing) : 0;
    if (expected.outputBytes > 0) found.secondsLeft = before + writing - now;
    return found;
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
