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
    const WorkPlan asIs{{1, 1}, 60, std::nullopt, std::nullopt};  // read, write
    const WorkPlan twoStages{
        {1, 2, 2, 1}, 60, std::nullopt, std::nullopt};  // read, convert, convert, write
    // A film's pass of 1 s, its writing expected to take 3 s: a quarter.
    const WorkPlan film = PlanStreamedExtraction(60, StreamExpectations{1, 0, 0, 3});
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
        {&film, At(WorkPhase::Listing, 1, 50, 100), 0.125},
        {&film, At(WorkPhase::Writing, 3, 50, 100), 0.625},
        // A pass that counts the audio is no part of a streamed plan.
        {&film, At(WorkPhase::Reading, 2, 1, 1), 0.0},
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
// script's own. A film first opens (`kOpeningSeconds`), then passes over its
// packets (a Listing phase over the file's bytes, `passSeconds`, none for a
// film listed from its index) and opens the rest (`afterPassSeconds`); an
// AVI file does neither. Then a pass may count the audio (reads of 64 KiB,
// each a Reading phase that is soon whole), and the header and the pieces'
// bytes are written, each once it and every piece before it are converted.
// The pieces run on `threads` threads in order of their start; odd pieces
// take less time than even ones when `unevenPieces`, so they finish out of
// order. The plan is the tool's own for such an input; the script's speeds
// are not all those the plan expects (a slow disk, a busy machine).
struct ScriptedRun {
    const char* name;
    unsigned threads;
    int pieces;
    double pieceSeconds;
    double countingSeconds;
    bool unevenPieces;
    bool film = false;
    double passSeconds = 0;
    double afterPassSeconds = 0;
    bool lengthKnown = true;  // the container tells the track's length
    bool listedFromIndex = false;
    const char* codec = "ac3";
};

void PrintTo(const ScriptedRun& run, std::ostream* out) { *out << run.name; }

class StreamedProgress : public ::testing::TestWithParam<ScriptedRun> {};

// Goals of the line, against the script's clock: it never goes back; it
// stays within 20 points of the share of the run's time gone; and after the
// first tenth, the time left, where it is shown, is within 25 % + 2 s of the
// truth.
TEST_P(StreamedProgress, MovesWithTheWorkDone) {
    const ScriptedRun& run = GetParam();
    constexpr std::uint64_t kPieceBytes = 20 * 48000 * 4;  // 20 s of 16-bit stereo
    constexpr std::uint64_t kHeaderBytes = 44;
    constexpr std::uint64_t kReadBytes = 64 << 10;
    constexpr std::uint64_t kFileBytes = std::uint64_t{420} << 20;
    constexpr double kOpeningSeconds = 0.2;
    constexpr double kTick = 0.1;
    const std::uint64_t total = kHeaderBytes + kPieceBytes * static_cast<std::uint64_t>(run.pieces);
    const double passBegins = run.film ? kOpeningSeconds : 0;
    const double passEnds = passBegins + run.passSeconds;
    const double countingBegins = passEnds + run.afterPassSeconds;
    const double writingBegins = countingBegins + run.countingSeconds;

    // When each piece's bytes are written: pieces start in order on the
    // first free thread, and are written in order.
    std::vector<double> threadFree(run.threads, writingBegins);
    std::vector<double> writtenAt;
    double lastFinished = writingBegins;
    for (int i = 0; i < run.pieces; ++i) {
        auto thread = std::min_element(threadFree.begin(), threadFree.end());
        const double took = run.pieceSeconds * (run.unevenPieces && i % 2 == 1 ? 0.6 : 1.0);
        *thread += took;
        lastFinished = std::max(lastFinished, *thread);
        writtenAt.push_back(lastFinished);
    }
    const double end = writtenAt.back();

    WorkMonitor monitor;
    const double audioSeconds = run.pieces * 20.0;
    // The tool's plan for such an input: a film of the bench's two-hour
    // kind, or an AVI file; to stereo at the track's rate.
    StreamFacts facts;
    facts.audioSeconds = run.lengthKnown ? audioSeconds : 0;
    facts.fileBytes = kFileBytes;
    facts.passOverPackets = run.film && !run.listedFromIndex;
    facts.codec = run.codec;
    facts.outputBytesPerSecond = 48000 * 4;
    facts.threads = run.threads;
    const WorkPlan plan = PlanStreamedExtraction(audioSeconds, ExpectStream(facts));
    ProgressCourse course;
    double shownBefore = 0;
    std::uint64_t listed = 0;
    int piecesWritten = 0;
    bool writing = false;
    int checked = 0;
    for (double now = 0; now < end; now += kTick) {
        // What the work did up to now.
        if (now >= passBegins && now < countingBegins && run.passSeconds > 0) {
            if (listed == 0) monitor.Begin(WorkPhase::Listing, kFileBytes);
            const double part = std::min(1.0, (now - passBegins) / run.passSeconds);
            const auto target = static_cast<std::uint64_t>(part * static_cast<double>(kFileBytes));
            monitor.Advance(target - listed);
            listed = std::max<std::uint64_t>(target, 1);
        } else if (now >= countingBegins && now < writingBegins) {
            for (int read = 0; read < 50; ++read) {
                monitor.Begin(WorkPhase::Reading, kReadBytes);
                monitor.Advance(kReadBytes);
            }
        } else if (now >= writingBegins) {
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
        if (now > writingBegins + 1) { EXPECT_TRUE(left.has_value()); }
        if (left && now > end / 10) { EXPECT_NEAR(*left, end - now, 0.25 * (end - now) + 2); }
        // The audio told as done is the audio written.
        if (figures.audioDone) { EXPECT_LE(*figures.audioDone, 20.0 * piecesWritten + 0.01); }
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StreamedProgress,
    ::testing::Values(
        // One core: a pass counting an AC-3 track, then one piece after another.
        ScriptedRun{"one_core_counted", 1, 360, 0.05, 1.5, false},
        // All cores: pieces finish out of order, the writer waits for each in turn.
        ScriptedRun{"eight_threads_out_of_order", 8, 360, 0.2, 0.3, true},
        // A copy: no counting, large blocks of bytes.
        ScriptedRun{"copy", 1, 60, 0.2, 0, false},
        // MP3 of variable rate on all cores: counting its frames takes a
        // third of the run.
        ScriptedRun{"mp3_counted_eight_threads", 8, 360, 0.025, 0.4, true, false, 0, 0, true, false,
                    "mp3"},
        // Films of two hours, their pass over the packets a few seconds: on
        // eight threads as long as the writing, on one a tenth of it.
        ScriptedRun{"film_one_core", 1, 360, 0.035, 0, false, true, 1.2, 0.4},
        ScriptedRun{"film_eight_threads", 8, 360, 0.04, 0, true, true, 1.2, 0.4},
        ScriptedRun{"film_counted_eight_threads", 8, 360, 0.04, 1.0, true, true, 1.2, 0.4},
        // The film read from a slow disk: the pass takes most of the run.
        ScriptedRun{"film_slow_disk_eight_threads", 8, 360, 0.04, 0, true, true, 8.0, 0.4},
        // A busy machine: decoding at less than half the speed expected.
        ScriptedRun{"film_busy_eight_threads", 8, 360, 0.09, 0, true, true, 1.5, 0.5},
        // MPEG transport streams: the container tells no length.
        ScriptedRun{"film_length_unknown_one_core", 1, 360, 0.04, 0, false, true, 2.5, 0.5, false},
        ScriptedRun{"film_length_unknown_eight_threads", 8, 360, 0.05, 0, true, true, 2.5, 0.5,
                    false},
        // MP4: listed from its index, no pass; only opening before the writing.
        ScriptedRun{"film_from_its_index_eight_threads", 8, 360, 0.03, 0, true, true, 0, 0.4, true,
                    true}),
    [](const ::testing::TestParamInfo<ScriptedRun>& info) { return info.param.name; });

}  // namespace
}  // namespace vexlo::cli
