#include "cli/tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/console.h"
#include "cli/extraction.h"
#include "cli/file_info.h"
#include "cli/options.h"
#include "cli/stdout_target.h"
#include "platform/file/termination.h"
#include "vexlo_version.h"

namespace {

using namespace vexlo::cli;

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A closed standard descriptor would be the next open's number, and an
// output file would then be taken for standard output. Each one
// closed is held by /dev/null opened for reading, so that a write to it
// still fails (EBADF), as it would have.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        (void)::open("/dev/null", O_RDONLY);  // gets `fd`, the lowest free number
    }
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vexlo-extract: %s\n%s", message.c_str(), kUsageSummary);
    return kExitUsage;
}

// Whatever went to standard output must have reached it: a full disk or a
// closed pipe is a failure of the run, as with the GNU tools.
int CloseStdout(int status) {
    const bool failed = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno != 0 ? errno : FirstStdoutWriteError();
    if (failed || !flushed) {
        std::fprintf(stderr, "vexlo-extract: write error: %s\n",
                     error ? std::strerror(error) : "unknown error");
        return kExitFailed;
    }
    if (std::fclose(stdout) != 0 && errno != EBADF) {
        std::fprintf(stderr, "vexlo-extract: write error: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    return status;
}

int ExtractOne(const Options& options, Console& console) {
    Job job{options.inputs.front(), options.output, options.output};
    if (options.output != "-") return RunJobs(options, {job}, false, console);

    if (::isatty(STDOUT_FILENO)) {
        console.Error("standard output is a terminal; redirect it or name an OUTPUT file");
        return kExitUsage;
    }
    StdoutTarget target;
    target.Open();
    job.shownOutput = "standard output";
    return RunJobs(options, {job}, false, console, &target);
}

// The batch's folder: made, with its parents, when it is missing, and the
// user told once; false (told why) when it cannot be had.
bool HaveOutputFolder(const Options& options, Console& console) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(options.outputDir, error);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) {
        console.Error(options.outputDir + ": not a directory");
        return false;
    }
    if (!fs::create_directories(options.outputDir, error) && error) {
        console.Error(options.outputDir + ": the folder cannot be made: " + error.message());
        return false;
    }
    if (!options.quiet) console.Error(options.outputDir + ": made the folder (it did not exist)");
    return true;
}

int ExtractMany(const Options& options, Console& console) {
    std::vector<Job> jobs;
    std::string error;
    if (!PlanBatch(options.outputDir, options.inputs, jobs, error)) return UsageError(error);
    if (!HaveOutputFolder(options, console)) return kExitFailed;
    return RunJobs(options, jobs, true, console);
}

int Run(int argc, char** argv) {
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (!parsed.options) return UsageError(parsed.usageError);
    const Options& options = *parsed.options;

    Console console(!options.quiet && ::isatty(STDERR_FILENO));
    switch (options.mode) {
        case Mode::Help:
            std::fputs(kUsageText, stdout);
            return kExitSuccess;
        case Mode::Version:
            std::fputs("vexlo-extract (Vexlo) " VEXLO_VERSION "\n" VEXLO_COPYRIGHT_NOTICE, stdout);
            return kExitSuccess;
        case Mode::Info:
            return ListFiles(options.inputs, options.json, console);
        case Mode::Extract:
            AnswerMessageBoxesQuietly();
            return ExtractOne(options, console);
        case Mode::Batch:
            AnswerMessageBoxesQuietly();
            return ExtractMany(options, console);
    }
    return kExitUsage;
}

}  // namespace

namespace vexlo::cli {

int ToolMain(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    vexlo::file::InstallTerminationHandling();
    int status = 0;
    {
        // A first Ctrl-C (or SIGTERM, SIGHUP) stops the work the way a cancel
        // does; when it has stopped, the tool ends by that signal.
        vexlo::file::CooperativeTermination work;
        status = Run(argc, argv);
    }
    return CloseStdout(status);
}

}  // namespace vexlo::cli
