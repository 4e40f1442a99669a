#include "cli/extraction.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/failure_text.h"
#include "cli/stream_extraction.h"
#include "cli/track_choice.h"
#include "engine/extract_wave.h"
#include "engine/extraction_outcome.h"
#include "engine/wave_file_writer.h"
#include "platform/avi/avi_file_info.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/base/wave_format_tags.h"
#include "platform/base/work_monitor.h"
#include "platform/file/output_check.h"
#include "platform/file/termination.h"
#include "platform/film/film_audio_stream.h"

namespace vexlo::cli {

namespace {

// The threads a conversion's pieces run on at most (platform/codec's piece runner).
constexpr unsigned kConversionThreads = 8;

struct JobRun {
    WorkMonitor monitor;
    WorkPlan plan;
    std::atomic<JobState> state{JobState::Waiting};
};

// The name without the extension of a film (".avi", ".mkv", ".mp4"...), in any case.
std::string WithoutFilmExtension(const std::string& name) {
    static const char* const kExtensions[] = {".avi", ".mkv", ".mka",  ".webm", ".mp4", ".m4v",
                                              ".m4a", ".mov", ".3gp",  ".3g2",  ".ts",  ".m2ts",
                                              ".mts", ".mpg", ".mpeg", ".vob",  ".flv", ".wmv",
                                              ".wma", ".asf", ".ogv",  ".ogg",  ".oga", ".opus"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    std::string tail = name.substr(dot);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const char* extension : kExtensions)
        if (tail == extension) return name.substr(0, dot);
    return name;
}

// What one finished extraction left: its result, warnings and box texts.
struct Outcome {
    bool written = false;
    bool skipped = false;            // --no-clobber and the output exists
    bool cancelled = false;          // stopped by a cancel (a signal), not by a fault
    std::uint64_t silenceBytes = 0;  // written in place of audio the input lost
    std::string failure;
    std::vector<std::string> warnings;
    std::vector<std::string> boxes;
};

// What stands at the output decides, before any work, whether the job runs
// at all: a file that exists is skipped with --no-clobber, and one that is
// no WAVE file is kept unless --force says otherwise. `skipped`, or the
// refusal in plain words (it is a choice of the tool, not a fault of the
// file system); none when the job may go on. `seen` is what the decision was
// made on, which the output must still be when the file takes its place.
std::optional<std::string> RefusalOfExistingOutput(const Options& options, const Job& job,
                                                   bool& skipped,
                                                   std::optional<file::ExpectedTarget>& seen) {
    const file::ExistingOutput existing = file::ClassifyExistingOutput(job.output.c_str(), &seen);
    const bool regularFile = existing == file::ExistingOutput::WaveFile ||
                             existing == file::ExistingOutput::EmptyFile ||
                             existing == file::ExistingOutput::OtherFile;
    if (options.noClobber && regularFile) {
        skipped = true;
        return std::nullopt;
    }
    if (existing == file::ExistingOutput::OtherFile && !options.force)
        return job.shownOutput +
               " exists and is not a WAVE file; not replaced (--force replaces it)";
    return std::nullopt;
}

// Whether the place can take the file: false with the reason in
// LastPlatformError(), as the engine leaves it.
bool OutputMayBeWritten(const Options& options, const Job& job, std::int32_t track) {
    if (auto refusal = file::CheckOutputPlace(job.output.c_str(), job.input.c_str())) {
        engine::ShowOutputOpenFailedBox();  // where the engine would show it
        SetLastPlatformError(std::move(*refusal));
        return false;
    }
    // A disk too small for the whole file is found before any decoding.
    if (auto shortage = engine::CheckRoomForWaveFile({job.input, job.output, 0, options.channels,
                                                      options.bitsPerSample, options.samplesPerSec},
                                                     track)) {
        SetLastPlatformError(std::move(*shortage));
        return false;
    }
    return true;
}

Outcome Extract(const Options& options, const Job& job, WorkMonitor& monitor,
                StdoutTarget* standardOutput) {
    Outcome outcome;
    std::optional<file::ExpectedTarget> seen;
    if (!standardOutput) {
        if (auto refusal = RefusalOfExistingOutput(options, job, outcome.skipped, seen)) {
            outcome.failure = std::move(*refusal);
            return outcome;
        }
        if (outcome.skipped) return outcome;
    }
    std::int32_t track = options.track - 1;
    if (!options.trackLanguage.empty()) {
        const TrackByLanguage found = FindTrackByLanguage(job.input, options.trackLanguage);
        if (!found.track) {
            outcome.failure = DescribeFailure(found.failure.value_or(
                PlatformError{ErrorCategory::Format, std::nullopt, "no such track"}));
            return outcome;
        }
        track = *found.track;
    }
    const StreamRequest request{job.input,
                                job.output,
                                track,
                                options.channels,
                                options.bitsPerSample,
                                options.samplesPerSec,
                                options.rf64,
                                !options.noDelay};
    ExtractionOutcome run = CollectExtraction([&] {
        // The looks ahead open the input as the work does, and a film's first
        // open passes over its packets: that, too, is the job's work.
        const ScopedWorkMonitor installed(&monitor);
        if (!standardOutput && !OutputMayBeWritten(options, job, track)) return false;
        const file::ScopedExpectedTarget holdTo(seen);
        return StreamExtraction(request, monitor, standardOutput, {}, nullptr,
                                &outcome.silenceBytes);
    });
    // With --no-clobber, a file that appeared at the output meanwhile is
    // kept as an existing one would have been.
    if (!run.written && options.noClobber && run.failure &&
        run.failure->reason == ErrorReason::OutputChanged) {
        outcome.skipped = true;
    }
    outcome.written = run.written;
    outcome.warnings = std::move(run.warnings);
    outcome.boxes = std::move(run.boxes);
    if (!run.written && !outcome.skipped) {
        outcome.cancelled = run.failure && run.failure->category == ErrorCategory::Cancelled;
        outcome.failure = run.failure ? DescribeFailure(*run.failure) : "the extraction failed";
    }
    return outcome;
}

void Report(const Options& options, const Job& job, const Outcome& outcome, bool batch,
            double audioSeconds, Console& console) {
    // Silence in place of lost audio is told even with --quiet: the status
    // alone would not say what is wrong with the file.
    if (!options.quiet || outcome.silenceBytes > 0)
        for (const auto& warning : outcome.warnings)
            console.Error(job.input + ": warning: " + warning);
    if (outcome.skipped) {
        if (!options.quiet) console.Error(job.shownOutput + ": exists; not written (--no-clobber)");
        return;
    }
    if (outcome.written) {
        if (batch && !options.quiet) {
            std::string line = job.input + " -> " + job.shownOutput;
            if (audioSeconds > 0) line += " (" + FormatClock(audioSeconds) + ")";
            console.Out(line);
        }
        return;
    }
    console.Error(job.input + ": " + outcome.failure);
    if (options.verbose)
        for (const auto& box : outcome.boxes) console.Error(job.input + ": " + box);
}

// The progress line of the run, drawn ten times a second until it is dropped.
class RunProgress {
public:
    RunProgress(const std::vector<std::unique_ptr<JobRun>>& runs, bool batch, Console& console)
        : runs_(runs), batch_(batch) {
        ticker_ = std::make_unique<ProgressTicker>(
            [this](double elapsed) { return Line(elapsed); },
            [&console](const std::string& text) { console.Progress(text); });
    }
    void Stop() { ticker_->Stop(); }

private:
    std::string Line(double elapsed) {
        std::vector<JobProgress> jobs;
        for (const auto& run : runs_)
            jobs.push_back({run->state.load(), &run->plan, run->monitor.Current()});
        return FormatProgressLine(course_.Next(jobs, batch_, elapsed));
    }

    const std::vector<std::unique_ptr<JobRun>>& runs_;
    const bool batch_;
    ProgressCourse course_;
    std::unique_ptr<ProgressTicker> ticker_;
};

// A termination signal that came when every file had been written or had
// failed on its own stopped nothing: it is forgotten, and the user told.
void KeepWorkDoneBeforeTheSignal(const std::vector<Job>& jobs, const std::vector<Outcome>& outcomes,
                                 bool anyCancelled, Console& console) {
    if (anyCancelled || file::PendingTerminationSignal() == 0) return;
    (void)file::DismissPendingTerminationSignal();
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (outcomes[i].written)
            console.Error(jobs[i].shownOutput + ": written before the interrupt");
}

}  // namespace

void AnswerMessageBoxesQuietly() {
    SetMessageBoxHandler([](HWND, std::string_view, std::string_view, UINT type) {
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
        const std::string name = WithoutFilmExtension(fs::path(input).filename().string());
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

namespace {

// FFmpeg's short name of the codec an AVI track's format tag names, "pcm"
// for PCM (a format of several channels, WAVE_FORMAT_EXTENSIBLE, most often
// is), or "" for one the progress line has no figures of.
std::string CodecOfFormatTag(std::uint16_t tag) {
    switch (tag) {
        case kWaveFormatPcm:
        case kWaveFormatIeeeFloat:
        case kWaveFormatExtensible:
            return "pcm";
        case kWaveFormatMp3:
            return "mp3";
        case kWaveFormatAc3:
            return "ac3";
        case kWaveFormatDts:
            return "dts";
        case kWaveFormatAac:
        case kWaveFormatMpegHeAac:
        case kWaveFormatAacFaad:
            return "aac";
        default:
            return "";
    }
}

}  // namespace

WorkPlan PlanFor(const Options& options, const std::string& input, unsigned threads) {
    StreamFacts facts;
    std::error_code unknown;
    facts.fileBytes = std::filesystem::file_size(input, unknown);
    if (unknown) facts.fileBytes = 0;
    facts.outputBytesPerSecond =
        static_cast<double>(options.samplesPerSec) * options.channels * (options.bitsPerSample / 8);
    facts.threads = threads;
    int trackRate = 0;
    const auto inspection = InspectAviFile(input.c_str());
    if (!inspection.info) {
        const auto film = film::InspectFilmFile(input.c_str());
        if (!film.layout || film.layout->tracks.empty()) return PlanStreamedExtraction(0);
        const std::size_t index =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(options.track, 1)) - 1,
                                  film.layout->tracks.size() - 1);
        const film::FilmTrack& track = film.layout->tracks[index];
        facts.audioSeconds = track.durationSeconds;
        // MP4 and QuickTime tracks other than PCM are listed from the file's index.
        facts.passOverPackets =
            film.layout->containerShortName.rfind("mov,", 0) != 0 || track.pcmSampleBytes > 0;
        facts.codec = track.pcmSampleBytes > 0 ? "pcm" : track.codecShortName;
        trackRate = track.samplesPerSecond;
    } else {
        const auto& tracks = inspection.info->audioTracks;
        if (options.track < 1 || static_cast<std::size_t>(options.track) > tracks.size())
            return PlanStreamedExtraction(0);
        const AviAudioTrackInfo& track = tracks[static_cast<std::size_t>(options.track - 1)];
        facts.audioSeconds = track.durationSeconds;
        facts.codec = CodecOfFormatTag(track.formatTag);
        trackRate = static_cast<int>(track.samplesPerSecond);
    }
    facts.resampled = trackRate != options.samplesPerSec;
    return PlanStreamedExtraction(facts.audioSeconds, ExpectStream(facts));
}

int RunJobs(const Options& options, const std::vector<Job>& jobs, bool batch, Console& console,
            StdoutTarget* standardOutput) {
    const unsigned cores = vexlo::AvailableCores();
    const unsigned wanted = batch ? (options.jobs ? options.jobs : cores) : 1;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(wanted, jobs.size()));
    // Side by side, each extraction gets its share of the cores.
    const unsigned threadShare = workers > 1 ? std::max(1u, cores / workers) : 0;

    std::vector<std::unique_ptr<JobRun>> runs;
    runs.reserve(jobs.size());
    for (const auto& job : jobs) {
        auto run = std::make_unique<JobRun>();
        run->monitor.SetThreadLimit(threadShare);
        if (console.ShowsProgress() && !CancelOfAllWorkRequested())
            run->plan = PlanFor(options, job.input,
                                ThreadsFor(&run->monitor, std::min(cores, kConversionThreads)));
        runs.push_back(std::move(run));
    }
    std::optional<RunProgress> progress;
    if (console.ShowsProgress()) progress.emplace(runs, batch, console);

    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::atomic<bool> anyCancelled{false};
    std::atomic<bool> anyPadded{false};
    std::once_flag folderGone;
    auto work = [&] {
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= jobs.size()) return;
            JobRun& run = *runs[index];
            std::error_code ignored;
            const bool stop = CancelOfAllWorkRequested() ||
                              (batch && !std::filesystem::is_directory(options.outputDir, ignored));
            if (stop) {
                // Work not begun when the user asked to stop (or when its
                // folder went away) is not begun at all.
                run.state = JobState::Failed;
                anyFailed = true;
                if (CancelOfAllWorkRequested()) {
                    anyCancelled = true;
                    console.Error(jobs[index].input + ": not started: cancelled");
                } else {
                    std::call_once(folderGone, [&] {
                        console.Error(options.outputDir + ": the output folder is gone; " +
                                      "no further input is read");
                    });
                }
                continue;
            }
            run.state = JobState::Running;
            outcomes[index] = Extract(options, jobs[index], run.monitor, standardOutput);
            const Outcome& outcome = outcomes[index];
            const bool done = outcome.written || outcome.skipped;
            run.state = done ? JobState::Written : JobState::Failed;
            if (!done) anyFailed = true;
            if (outcome.cancelled) anyCancelled = true;
            if (outcome.written && outcome.silenceBytes > 0) anyPadded = true;
            Report(options, jobs[index], outcome, batch, run.plan.audioSeconds, console);
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
        for (auto& thread : threads) thread.join();
    }
    if (progress) {
        progress->Stop();
        // The last line stays as a summary, except after one file that
        // failed: its failure has said it all.
        console.EndProgress(batch || !anyFailed);
    }
    KeepWorkDoneBeforeTheSignal(jobs, outcomes, anyCancelled, console);
    return anyFailed ? 1 : anyPadded ? kExitPadded : 0;
}

}  // namespace vexlo::cli
