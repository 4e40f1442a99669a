// The progress arithmetic of the command-line tool, fed with snapshots as the
// platform's loops would leave them.
#include <gtest/gtest.h>

#include "cli/progress.h"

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

}  // namespace
}  // namespace vexlo::cli
