// The progress arithmetic of the command-line tool, fed with snapshots as the
// platform's loops would leave them.
#include <gtest/gtest.h>

#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::cli {
namespace {

WorkMonitor::Snapshot At(WorkPhase phase, std::uint32_t step, std::uint64_t done,
                         std::uint64_t total) {
    return WorkMonitor::Snapshot{phase, step, done, total};
}

TEST(ProgressLine, FractionFollowsThePlannedPhases) {
    const WorkPlan asIs{{1, 1}, 60, std::nullopt};             // read, write
    const WorkPlan twoStages{{1, 2, 2, 1}, 60, std::nullopt};  // read, convert, convert, write
    struct Case {
        const WorkPlan* plan;
        WorkMonitor::Snapshot snapshot;
        double fraction;
    } cases[] = {
        {&asIs, At(WorkPhase::Idle, 0, 0, 0), 0.0},
        {&asIs, At(WorkPhase::Reading, 1, 50, 100), 0.25},
        {&asIs, At(WorkPhase::Reading, 1, 100, 100), 0.5},
        {&asIs, At(WorkPhase::Writing, 2, 50, 100), 0.75},
        {&asIs, At(WorkPhase::Writing, 2, 0, 0),
         0.5},  // a phase of no work has no fraction of its own
        {&twoStages, At(WorkPhase::Converting, 2, 1, 2), 2.0 / 6},
        {&twoStages, At(WorkPhase::Converting, 3, 1, 1), 5.0 / 6},
        {&twoStages, At(WorkPhase::Writing, 4, 1, 1), 1.0},
        // More or fewer converting phases than planned: writing is still last,
        // and a converting phase never takes the place of reading or writing.
        {&asIs, At(WorkPhase::Writing, 7, 3, 4), 0.875},
        {&twoStages, At(WorkPhase::Writing, 3, 1, 2), 5.0 / 6 + 1.0 / 12},
        {&twoStages, At(WorkPhase::Converting, 6, 1, 2), 3.0 / 6 + 1.0 / 6},
        {&asIs, At(WorkPhase::Converting, 2, 1, 2), 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot.step);
        EXPECT_NEAR(DoneFraction(*c.plan, c.snapshot), c.fraction, 1e-9);
    }
    // Without a plan the current phase alone.
    EXPECT_NEAR(DoneFraction(WorkPlan{}, At(WorkPhase::Converting, 3, 30, 40)), 0.75, 1e-9);
}

TEST(ProgressLine, ShowsWhatIsKnown) {
    EXPECT_EQ(FormatClock(0), "0:00");
    EXPECT_EQ(FormatClock(59.6), "1:00");
    EXPECT_EQ(FormatClock(3723), "1:02:03");

    ProgressFigures figures;
    figures.fraction = 0.25;
    figures.audioDone = 900;
    figures.audioTotal = 3600;
    figures.elapsedSeconds = 10;
    EXPECT_EQ(FormatProgressLine(figures), " 25%  15:00 / 1:00:00  90.0x  0:30 left");

    figures.fraction = 1.0;
    figures.audioDone = 3600;
    figures.elapsedSeconds = 40;
    figures.prefix = "3/3 files";
    EXPECT_EQ(FormatProgressLine(figures),
              "3/3 files  100%  1:00:00 / 1:00:00  90.0x  done in 0:40");

    // Lengths unknown: the percentage and the time left only.
    ProgressFigures bare;
    bare.fraction = 0.5;
    bare.elapsedSeconds = 4;
    EXPECT_EQ(FormatProgressLine(bare), " 50%  0:04 left");
}

// The figures of a run: one job by its plan; a batch weighted by its tracks'
// lengths where all are known, else counted in files; 100 % only when all
// are over, whatever the monitors say.
TEST(ProgressLine, RunFiguresWeighTheJobsByTheirLengths) {
    const WorkPlan hour = PlanStreamedExtraction(3600);
    const WorkPlan minute = PlanStreamedExtraction(60);
    const WorkPlan unknown;
    const auto half = At(WorkPhase::Writing, 1, 50, 100);
    const auto all = At(WorkPhase::Writing, 1, 100, 100);
    const auto idle = At(WorkPhase::Idle, 0, 0, 0);
    struct Case {
        const char* name;
        std::vector<JobProgress> jobs;
        bool batch;
        double fraction;
        std::optional<double> audioDone;
        std::optional<std::string> prefix;
    } cases[] = {
        {"one job, half written", {{JobState::Running, &hour, half}}, false, 0.5, 1800, {}},
        {"one job, all bytes out but not yet over",
         {{JobState::Running, &hour, all}},
         false,
         0.999,
         3596.4,
         {}},
        {"one job, over", {{JobState::Written, &hour, all}}, false, 1.0, 3600, {}},
        {"one job, length unknown", {{JobState::Running, &unknown, half}}, false, 0.5, {}, {}},
        {"batch by length",
         {{JobState::Written, &minute, all}, {JobState::Running, &hour, half}},
         true,
         (60 + 1800) / 3660.0,
         1860,
         "1/2 files"},
        {"batch with a failure",
         {{JobState::Failed, &minute, idle}, {JobState::Waiting, &hour, idle}},
         true,
         60 / 3660.0,
         60,
         "1/2 files (1 failed)"},
        {"batch with a length unknown: in files",
         {{JobState::Written, &minute, all},
          {JobState::Running, &unknown, half},
          {JobState::Waiting, &hour, idle}},
         true,
         1.5 / 3,
         {},
         "1/3 files"},
        {"batch over",
         {{JobState::Written, &minute, all}, {JobState::Failed, &hour, half}},
         true,
         1.0,
         3660,
         "2/2 files (1 failed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgressFigures figures = RunFigures(c.jobs, c.batch, 12.5);
        EXPECT_NEAR(figures.fraction, c.fraction, 1e-9);
        EXPECT_EQ(figures.audioDone.has_value(), c.audioDone.has_value());
        if (figures.audioDone && c.audioDone) {
            EXPECT_NEAR(*figures.audioDone, *c.audioDone, 1e-6);
        }
        EXPECT_EQ(figures.prefix, c.prefix);
        EXPECT_EQ(figures.elapsedSeconds, 12.5);
    }
}

// The time left counts from when the work began to move, not from the start
// (opening the files and counting the audio take a while before it).
TEST(ProgressLine, TimeLeftIsTheRestAtTheRateSinceTheWorkBegan) {
    ProgressFigures figures;
    figures.fraction = 0.25;
    figures.elapsedSeconds = 12;
    figures.workBeganSeconds = 2;
    EXPECT_EQ(FormatProgressLine(figures), " 25%  0:30 left");
}

// A streamed extraction as its job's monitor sees it, on a clock of the
// script's own: first a pass that counts the audio (reads of 64 KiB, each a
// Reading phase that is soon whole), then the header and the pieces' bytes,
// each written once it and every piece before it are converted. The pieces
// run on `threads` threads in order of their start; odd pieces take less
// time than even ones when `unevenPieces`, so they finish out of order.
struct ScriptedRun {
    const char* name;
    unsigned threads;
    int pieces;
    double pieceSeconds;
    double countingSeconds;
    bool unevenPieces;
};

void PrintTo(const ScriptedRun& run, std::ostream* out) { *out << run.name; }

class StreamedProgress : public ::testing::TestWithParam<ScriptedRun> {};

// Goals of the line, against the script's clock: it never goes back; it
// stays within 20 points of the share of the run's time gone; and after the
// first tenth, the time left, where it is shown, is within 25 % + 2 s of the
// truth.
TEST_P(StreamedProgress, MovesWithTheBytesWritten) {
    const ScriptedRun& run = GetParam();
    constexpr std::uint64_t kPieceBytes = 20 * 48000 * 4;  // 20 s of 16-bit stereo
    constexpr std::uint64_t kHeaderBytes = 44;
    constexpr std::uint64_t kReadBytes = 64 << 10;
    constexpr double kTick = 0.1;
    const std::uint64_t total = kHeaderBytes + kPieceBytes * static_cast<std::uint64_t>(run.pieces);

    // When each piece's bytes are written: pieces start in order on the
    // first free thread, and are written in order.
    std::vector<double> threadFree(run.threads, run.countingSeconds);
    std::vector<double> writtenAt;
    double lastFinished = run.countingSeconds;
    for (int i = 0; i < run.pieces; ++i) {
        auto thread = std::min_element(threadFree.begin(), threadFree.end());
        const double took = run.pieceSeconds * (run.unevenPieces && i % 2 == 1 ? 0.6 : 1.0);
        *thread += took;
        lastFinished = std::max(lastFinished, *thread);
        writtenAt.push_back(lastFinished);
    }
    const double end = writtenAt.back();

    WorkMonitor monitor;
    const WorkPlan plan = PlanStreamedExtraction(run.pieces * 20.0);
    ProgressCourse course;
    double shownBefore = 0;
    int piecesWritten = 0;
    bool writing = false;
    int checked = 0;
    for (double now = 0; now < end; now += kTick) {
        // What the work did up to now.
        if (now < run.countingSeconds) {
            for (int read = 0; read < 50; ++read) {
                monitor.Begin(WorkPhase::Reading, kReadBytes);
                monitor.Advance(kReadBytes);
            }
        } else {
            if (!writing) {
                monitor.Begin(WorkPhase::Writing, total);
                monitor.Advance(kHeaderBytes);
                writing = true;
            }
            while (piecesWritten < run.pieces && writtenAt[piecesWritten] <= now) {
                monitor.Advance(kPieceBytes);
                ++piecesWritten;
            }
        }
        const JobProgress job{JobState::Running, &plan, monitor.Current()};
        const ProgressFigures figures = course.Next({&job, 1}, false, now);
        SCOPED_TRACE(testing::Message() << "at " << now << " s of " << end << " s");
        EXPECT_GE(figures.fraction, shownBefore);
        shownBefore = figures.fraction;
        EXPECT_NEAR(figures.fraction, now / end, 0.2);
        // Shown once the bytes have moved for a second; then near the truth.
        const auto left = TimeLeftSeconds(figures);
        if (now > run.countingSeconds + 1) { EXPECT_TRUE(left.has_value()); }
        if (left && now > end / 10) { EXPECT_NEAR(*left, end - now, 0.25 * (end - now) + 2); }
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StreamedProgress,
    ::testing::Values(
        // One core: a pass counting an AC-3 track, then one piece after another.
        ScriptedRun{"one_core_counted", 1, 360, 0.05, 1.5, false},
        // All cores: pieces finish out of order, the writer waits for each in turn.
        ScriptedRun{"eight_threads_out_of_order", 8, 360, 0.2, 0.3, true},
        // A copy: no counting, large blocks of bytes.
        ScriptedRun{"copy", 1, 60, 0.2, 0, false}),
    [](const ::testing::TestParamInfo<ScriptedRun>& info) { return info.param.name; });

}  // namespace
}  // namespace vexlo::cli
