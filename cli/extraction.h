// Running extractions: one file, or many at once, each streamed
// (stream_extraction.h) with a WorkMonitor of its own, their outcomes told on
// the console.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/stdout_target.h"

namespace vexlo::cli {

// The exit status of a run whose result is complete in length but ends in
// silence that stands for audio the input lost while it was read.
constexpr int kExitPadded = 3;

struct Job {
    std::string input;
    std::string output;       // the file to write; unused for standard output
    std::string shownOutput;  // how messages name it
};

// DIR/<name of the input without .avi>.wav for each input. Fails (false, with
// `error` naming both inputs) when two inputs would write the same file.
[[nodiscard]] bool PlanBatch(const std::string& directory, const std::vector<std::string>& inputs,
                             std::vector<Job>& jobs, std::string& error);

// The plan of `input`'s streamed extraction, for the progress line, with
// its track's length (0 when the file cannot be inspected); a film's
// expectations for a conversion on `threads` threads.
[[nodiscard]] WorkPlan PlanFor(const Options& options, const std::string& input, unsigned threads);

// Installs the message-box handler of the tool: a box the engine asks for is
// answered at once and shown nowhere; its text comes back with the job's
// outcome, for --verbose.
void AnswerMessageBoxesQuietly();

// Runs the jobs, options.jobs (or one per core) at a time for a batch. Before
// each job its output is checked (an existing file that is not a WAVE file is
// replaced only with --force, an existing one skipped with --no-clobber, a
// place that cannot take the file or the input itself fails at once), and a
// batch stops, with one message, when its folder is gone. Each job ends in
// one line: a batch tells every written file on standard output; a failure
// is told on standard error (with the engine's box texts under --verbose). A
// failure does not stop the other jobs; a cancel stops new ones from
// starting. A termination signal that came only once every file was written
// (or had failed) is forgotten, with a word: the work was done. With
// `standardOutput` the one job writes there. Returns 0 when every file was
// written or skipped, 1 when one failed, else kExitPadded when a result was
// padded with silence (the input shrank while it was read, and standard
// output or a pipe could not have its header corrected): its warnings are
// then told even with --quiet.
[[nodiscard]] int RunJobs(const Options& options, const std::vector<Job>& jobs, bool batch,
                          Console& console, StdoutTarget* standardOutput = nullptr);

}  // namespace vexlo::cli
