#include "cli/extraction.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "cli/failure_text.h"
#include "engine/conversion_stages.h"
#include "engine/extract_wave.h"
#include "platform/avi/avi_file_info.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"

namespace vexlo::cli {

namespace {

thread_local std::vector<std::string>* capturedBoxes = nullptr;

enum class JobState : int { Waiting, Running, Written, Failed };

struct JobRun {
    WorkMonitor monitor;
    WorkPlan plan;
    std::atomic<JobState> state{JobState::Waiting};
};

bool EndsWithAvi(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return tail == ".avi";
}

// What one finished extraction left: its result, warnings and box texts.
struct Outcome {
    bool written = false;
    std::string failure;
    std::vector<std::string> warnings;
    std::vector<std::string> boxes;
};

Outcome Extract(const Options& options, const Job& job, WorkMonitor& monitor) {
    Outcome outcome;
    ScopedWorkMonitor installed(&monitor);
    capturedBoxes = &outcome.boxes;
    const int result =
        ExtractWaveTrack(ExtractRequest{job.input, job.output, 0, options.channels,
                                        options.bitsPerSample, options.samplesPerSec},
                         options.track - 1);
    capturedBoxes = nullptr;
    outcome.warnings = TakePlatformWarnings();
    outcome.written = result == 1;
    if (!outcome.written) {
        const PlatformError* error = LastPlatformError();
        outcome.failure = error ? DescribeFailure(*error) : "the extraction failed";
    }
    return outcome;
}

void Report(const Options& options, const Job& job, const Outcome& outcome, bool batch,
            double audioSeconds, Console& console) {
    if (!options.quiet)
        for (const auto& warning : outcome.warnings)
            console.Error(job.input + ": warning: " + warning);
    if (outcome.written) {
        if (batch && !options.quiet) {
            std::string line = job.input + " -> " + job.shownOutput;
            if (audioSeconds > 0) line += " (" + FormatClock(audioSeconds) + ")";
            console.Out(line);
        }
        return;
    }
    // The writer knows standard output only by the path it was given.
    std::string failure = outcome.failure;
    if (job.output != job.shownOutput)
        for (auto at = failure.find(job.output); at != std::string::npos;
             at = failure.find(job.output, at))
            failure.replace(at, job.output.size(), job.shownOutput);
    console.Error(job.input + ": " + failure);
    if (options.verbose)
        for (const auto& box : outcome.boxes) console.Error(job.input + ": " + box);
}

double Seconds(const JobRun& run) { return run.plan.audioSeconds; }

// The last phase can be complete before the work is (the file is closed and
// put in place, the memory given back): 100 % is only shown when it is over.
double NotYetAll(double fraction) { return std::min(fraction, 0.999); }

}  // namespace

void CaptureMessageBoxes() {
    SetMessageBoxHandler([](HWND, std::string_view text, std::string_view caption, UINT type) {
        if (capturedBoxes)
            capturedBoxes->push_back(std::string(caption) + ": " + std::string(text));
        return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    });
}

bool PlanBatch(const std::string& directory, const std::vector<std::string>& inputs,
               std::vector<Job>& jobs, std::string& error) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string>
        taken;  // output, by its absolute form -> the input writing it
    jobs.clear();
    for (const auto& input : inputs) {
        std::string name = fs::path(input).filename().string();
        if (EndsWithAvi(name)) name.resize(name.size() - 4);
        const fs::path output = fs::path(directory) / (name + ".wav");
        std::error_code ignored;
        const std::string key = fs::weakly_canonical(fs::absolute(output, ignored), ignored)
                                    .lexically_normal()
                                    .string();
        const auto [place, fresh] = taken.emplace(key, input);
        if (!fresh) {
            error = place->second + " and " + input + " would both write " + output.string();
            return false;
        }
        jobs.push_back(Job{input, output.string(), output.string()});
    }
    return true;
}

WorkPlan PlanFor(const Options& options, const std::string& input) {
    const auto inspection = InspectAviFile(input.c_str());
    if (!inspection.info) return {};
    const auto& tracks = inspection.info->audioTracks;
    if (options.track < 1 || static_cast<std::size_t>(options.track) > tracks.size()) return {};
    const auto& track = tracks[static_cast<std::size_t>(options.track - 1)];
    // The engine's own choice: PCM in the requested format is taken as it
    // is; anything else goes through stage 1, and through stage 2 when
    // stage 1's target is not yet the request.
    WAVEFORMATEX source{};
    source.wFormatTag = track.formatTag;
    source.nChannels = track.channels;
    source.nSamplesPerSec = track.samplesPerSecond;
    source.wBitsPerSample = track.bitsPerSample;
    const auto isRequest = [&](const WAVEFORMATEX& format) {
        return format.nChannels == options.channels &&
               format.nSamplesPerSec == static_cast<DWORD>(options.samplesPerSec) &&
               format.wBitsPerSample == options.bitsPerSample;
    };
    int stages = 0;
    if (!(source.wFormatTag == WAVE_FORMAT_PCM && isRequest(source)))
        stages = isRequest(engine::Stage1Target(source, options.channels, options.bitsPerSample,
                                                options.samplesPerSec))
                     ? 1
                     : 2;
    return PlanExtraction(stages, track.durationSeconds);
}

int RunJobs(const Options& options, const std::vector<Job>& jobs, bool batch, Console& console) {
    const unsigned cores = vexlo::AvailableCores();
    const unsigned wanted = batch ? (options.jobs ? options.jobs : cores) : 1;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(wanted, jobs.size()));
    // Side by side, each extraction gets its share of the cores.
    const unsigned threadShare = workers > 1 ? std::max(1u, cores / workers) : 0;

    std::vector<std::unique_ptr<JobRun>> runs;
    runs.reserve(jobs.size());
    for (const auto& job : jobs) {
        auto run = std::make_unique<JobRun>();
        if (console.ShowsProgress() && !CancelOfAllWorkRequested())
            run->plan = PlanFor(options, job.input);
        run->monitor.SetThreadLimit(threadShare);
        runs.push_back(std::move(run));
    }
    double batchSeconds = 0;
    for (const auto& run : runs) batchSeconds += Seconds(*run);

    // How far the work is, from the monitors. A batch counts in audio
    // seconds where the lengths are known, else in files.
    const auto figuresAt = [&](double elapsed) {
        ProgressFigures figures;
        figures.elapsedSeconds = elapsed;
        if (!batch) {
            const auto& run = *runs.front();
            figures.fraction = run.state == JobState::Written
                                   ? 1.0
                                   : NotYetAll(DoneFraction(run.plan, run.monitor.Current()));
            if (run.plan.audioSeconds > 0) {
                figures.audioTotal = run.plan.audioSeconds;
                figures.audioDone = figures.fraction * run.plan.audioSeconds;
            }
            return figures;
        }
        std::size_t finished = 0;
        std::size_t failed = 0;
        double done = 0;
        for (const auto& run : runs) {
            const JobState state = run->state;
            const double weight = batchSeconds > 0 ? Seconds(*run) : 1.0;
            if (state == JobState::Written || state == JobState::Failed) {
                ++finished;
                if (state == JobState::Failed) ++failed;
                done += weight;
            } else if (state == JobState::Running) {
                done += weight * DoneFraction(run->plan, run->monitor.Current());
            }
        }
        const double whole = batchSeconds > 0 ? batchSeconds : static_cast<double>(runs.size());
        figures.fraction = finished == runs.size() ? 1.0 : NotYetAll(done / whole);
        if (batchSeconds > 0) {
            figures.audioTotal = batchSeconds;
            figures.audioDone = done;
        }
        figures.prefix = std::to_string(finished) + "/" + std::to_string(runs.size()) + " files";
        if (failed > 0) *figures.prefix += " (" + std::to_string(failed) + " failed)";
        return figures;
    };

    std::unique_ptr<ProgressTicker> ticker;
    double shownFraction = 0;  // the line never goes back, whatever the estimate does
    if (console.ShowsProgress()) {
        auto line = [&](double elapsed) {
            ProgressFigures figures = figuresAt(elapsed);
            shownFraction = std::max(shownFraction, figures.fraction);
            if (figures.audioDone && figures.audioTotal)
                figures.audioDone = shownFraction * *figures.audioTotal;
            figures.fraction = shownFraction;
            return FormatProgressLine(figures);
        };
        ticker = std::make_unique<ProgressTicker>(
            line, [&console](const std::string& text) { console.Progress(text); });
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size()) return;
            JobRun& run = *runs[index];
            if (CancelOfAllWorkRequested()) {
                // Work not begun when the user asked to stop is not begun at all.
                run.state = JobState::Failed;
                anyFailed = true;
                console.Error(jobs[index].input + ": not started: cancelled");
                continue;
            }
            run.state = JobState::Running;
            const Outcome outcome = Extract(options, jobs[index], run.monitor);
            run.state = outcome.written ? JobState::Written : JobState::Failed;
            if (!outcome.written) anyFailed = true;
            Report(options, jobs[index], outcome, batch, Seconds(run), console);
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
        for (auto& thread : threads) thread.join();
    }
    if (ticker) {
        ticker->Stop();
        // The last line stays as a summary, except after one file that
        // failed: its failure has said it all.
        console.EndProgress(batch || !anyFailed);
    }
    return anyFailed ? 1 : 0;
}

}  // namespace vexlo::cli
