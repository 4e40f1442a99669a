// The progress arithmetic of the command-line tool, fed with snapshots as the
// platform's loops would leave them.
#include <gtest/gtest.h>

#include "cli/progress.h"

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
    const WorkPlan asIs{{1, 1}, 60};             // read, write
    const WorkPlan twoStages{{1, 2, 2, 1}, 60};  // read, convert, convert, write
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

}  // namespace
}  // namespace vexlo::cli
