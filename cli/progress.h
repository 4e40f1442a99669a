// The progress line: how far an extraction (or a batch of them) has come,
// worked out from the WorkMonitor snapshots the platform's long loops feed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/work_monitor.h"

namespace vexlo::cli {

// The phases one extraction is expected to go through, each with its share
// of the time, in the order they begin.
struct WorkPlan {
    std::vector<double> weights;  // one per phase, in the order they begin
    double audioSeconds = 0;      // the track's length; 0 when not known
    // Set: the plan is this one phase, and whatever the work reports before
    // it begins is no part of the fraction.
    std::optional<WorkPhase> onlyPhase;
};

// A streamed extraction: the bytes written, and nothing else. The writing
// moves as fast as the reading and converting before it, since a block is
// written once it is converted, in order. What the same monitor sees before
// the first byte (the reads of a pass that counts the audio, each a phase of
// its own that is soon complete) says nothing of how far the work is.
[[nodiscard]] WorkPlan PlanStreamedExtraction(double audioSeconds);

// The part of the whole plan that is done, 0 to 1. A plan of one phase
// counts that phase alone. Otherwise reading is the plan's first phase and
// writing its last; the n-th phase begun, when converting, is the n-th
// planned phase, kept between the two. An empty plan follows the current
// phase alone.
[[nodiscard]] double DoneFraction(const WorkPlan& plan, const WorkMonitor::Snapshot& snapshot);

// "0:07", "12:34", "1:02:03".
[[nodiscard]] std::string FormatClock(double seconds);

struct ProgressFigures {
    double fraction = 0;               // 0 to 1
    std::optional<double> audioDone;   // seconds of audio done
    std::optional<double> audioTotal;  // seconds of audio in all
    double elapsedSeconds = 0;
    // When the fraction began to grow: the time before it (opening the
    // files, counting the audio) says nothing of the rate of the rest.
    double workBeganSeconds = 0;
    std::optional<std::string> prefix;  // "3/100 files" for a batch
};

// The rest of the work at the rate since it began to move, in seconds; none
// until it has moved for half a second and by more than 1 %, or once done.
[[nodiscard]] std::optional<double> TimeLeftSeconds(const ProgressFigures& figures);

// "  45%  12:34 / 1:00:00  12.3x  0:40 left"; parts that are not known are
// left out. The time left is TimeLeftSeconds.
[[nodiscard]] std::string FormatProgressLine(const ProgressFigures& figures);

enum class JobState : int { Waiting, Running, Written, Failed };

// One job of a run as the progress line sees it.
struct JobProgress {
    JobState state = JobState::Waiting;
    const WorkPlan* plan = nullptr;
    WorkMonitor::Snapshot snapshot;
};

// How far a run of `jobs` is: one job by its plan; a batch in audio seconds
// where every job's length is known, else in files, with "3/100 files" and
// the failures as prefix. The last phase can be complete before the work is
// (the file is closed and put in place): 100 % only once every job is over.
[[nodiscard]] ProgressFigures RunFigures(std::span<const JobProgress> jobs, bool batch,
                                         double elapsedSeconds);

// The figures the line shows as a run goes on: RunFigures, never going back
// whatever the estimate does, with the moment the work began to move.
class ProgressCourse {
public:
    [[nodiscard]] ProgressFigures Next(std::span<const JobProgress> jobs, bool batch,
                                       double elapsedSeconds);

private:
    double shown_ = 0;
    std::optional<double> workBegan_;
};

// Calls `line` ten times a second on a thread of its own and hands the text to
// `draw`, until Stop().
class ProgressTicker {
public:
    ProgressTicker(std::function<std::string(double elapsedSeconds)> line,
                   std::function<void(const std::string&)> draw);
    ~ProgressTicker();
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

    // Stops the ticks and draws the line once more.
    void Stop();
    [[nodiscard]] double ElapsedSeconds() const;

private:
    void Run();

    std::function<std::string(double)> line_;
    std::function<void(const std::string&)> draw_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vexlo::cli
