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

// What is expected of a streamed extraction before its first byte is
// written and of its writing. Before the writing, a film's first open passes
// over the track's packets (the monitor's Listing phase: a film of 2 hours
// takes a second or more, as long as its writing on all cores), and a track
// whose length needs counting is counted (MP3 of variable rate, AC-3 to
// another rate). That time is the first part of the work; its share of the
// whole is its own length against what the writing is expected to take.
struct StreamExpectations {
    // A film's pass, guessed before it runs (its own rate tells the rest once
    // it runs); 0 where there is none (an AVI file, a film listed from its
    // index).
    double passSeconds = 0;
    // The WAVE file's bytes by the track's length; 0 when the container does
    // not tell the length (MPEG transport and program streams).
    double outputBytes = 0;
    // The writing's seconds per byte of the file, on the threads it may use.
    double writingSecondsPerByte = 0;
    // Where the length is not known: the writing's seconds per second spent
    // before it.
    double writingPerSecondBefore = 0;
};

// What the tool knows of an extraction before it begins.
struct StreamFacts {
    double audioSeconds = 0;  // the track's length; 0 when not known
    std::uint64_t fileBytes = 0;
    bool passOverPackets = false;  // a film whose packets its first open lists by a pass
    std::string codec;             // FFmpeg's short name ("ac3", "mp3"), "pcm" for PCM
    bool resampled = false;        // the request's rate is not the track's
    double outputBytesPerSecond = 0;
    unsigned threads = 1;  // that the conversion may use
};

// The expectations for such an extraction, by what the bench's inputs cost
// (two-hour films and AVI files of AC-3, E-AC-3, AAC, DTS, MP3, PCM).
[[nodiscard]] StreamExpectations ExpectStream(const StreamFacts& facts);

// The phases one extraction is expected to go through, each with its share
// of the time, in the order they begin.
struct WorkPlan {
    std::vector<double> weights;  // one per phase, in the order they begin
    double audioSeconds = 0;      // the track's length; 0 when not known
    // Set: the plan is this one phase, and whatever the work reports before
    // it begins is no part of the fraction, unless `expected` says what it
    // is (below).
    std::optional<WorkPhase> onlyPhase;
    // Set for a streamed extraction: the time before the writing comes first.
    std::optional<StreamExpectations> expected;
};

// A streamed extraction: the bytes written, and, with `expected`, the time
// before them. The writing moves as fast as the reading and converting
// before it, since a block is written once it is converted, in order. What
// the monitor sees before the first byte (the reads of a pass that counts
// the audio, each a phase of its own that is soon complete) says nothing of
// how far the work is; a film's pass over its packets does.
[[nodiscard]] WorkPlan PlanStreamedExtraction(
    double audioSeconds, std::optional<StreamExpectations> expected = std::nullopt);

// The part of the whole plan that is done, 0 to 1. A plan of one phase
// counts that phase alone; a streamed one with expectations counts a
// film's pass before it, by the expected seconds (ProgressCourse follows one
// extraction more closely, by its clock). Otherwise reading is the plan's first phase and writing
// its last; the n-th phase begun, when converting, is the n-th planned phase, kept between the two.
// An empty plan follows the current phase alone.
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
    // Set by ProgressCourse where it follows an extraction's phases: the
    // time left as it found it (secondsLeft, none when it cannot tell).
    bool leftByPhases = false;
    std::optional<double> secondsLeft;
};

// The rest of the work at the rate since it began to move, in seconds; none
// until it has moved for half a second and by more than 1 %, or once done.
// Where the figures follow an extraction's phases, the time left they hold.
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
//
// One streamed extraction with expectations is followed by its phases and
// the run's clock. Until the writing begins, the part done is the time so far
// against the time before the writing (with what is left of a film's pass
// over its packets at the pass's own rate, or as guessed before it runs) and
// the writing as expected. When the writing begins, the time it took
// settles its share; the rest is the bytes written. The time left is, before
// the writing, the rest of the pass and the writing as expected (none when
// the track's length is not known); then the writing's rest at its own rate,
// measured from its first block written, once it has moved for half a
// second. The audio done is the audio written.
class ProgressCourse {
public:
    [[nodiscard]] ProgressFigures Next(std::span<const JobProgress> jobs, bool batch,
                                       double elapsedSeconds);

private:
    struct Mark {
        double seconds = 0;
        double fraction = 0;  // of the phase then under way
    };
    // The part of one extraction done, and the time left, as found now.
    struct Found {
        double fraction = 0;
        std::optional<double> secondsLeft;
    };
    Found Follow(const StreamExpectations& expected, const WorkMonitor::Snapshot& snapshot,
                 double elapsedSeconds);

    double shown_ = 0;
    std::optional<double> workBegan_;
    // One extraction's: the first look at its pass, at its writing and at
    // the writing's first move, the share of the time before the writing, and
    // the furthest part written.
    std::optional<Mark> passSeen_;
    std::optional<Mark> writingSeen_;
    std::optional<Mark> writingMoved_;
    double beforeShare_ = 0;
    double written_ = 0;
    bool follows_ = false;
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
