// The command line of vexlo-extract, read into one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/wave_header.h"

namespace vexlo::cli {

enum class Mode {
    Extract,  // INPUT OUTPUT: one file, OUTPUT "-" is standard output
    Batch,    // --output-dir DIR INPUT...
    Info,     // --info FILE...
    Help,
    Version,
};

struct Options {
    Mode mode = Mode::Extract;
    std::int32_t channels = 2;
    std::int32_t bitsPerSample = 16;
    std::int32_t samplesPerSec = 44100;
    std::int32_t track = 1;     // 1-based among the file's audio tracks
    std::string trackLanguage;  // -t lang:XXX: the first audio track in this language
    bool noDelay = false;       // no silence before a film track that starts late
    std::string outputDir;
    unsigned jobs = 0;  // extractions at once; 0: one per core
    Rf64Mode rf64 = Rf64Mode::Auto;
    bool force = false;      // replace an existing file that is not a WAVE file
    bool noClobber = false;  // skip an output that exists
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::vector<std::string> inputs;
    std::string output;  // Extract only
};

// Either the options or a usage error (its text without the program name).
struct ParsedCommandLine {
    std::optional<Options> options;
    std::string usageError;
};

[[nodiscard]] ParsedCommandLine ParseCommandLine(int argc, char** argv);

// The text of --help.
extern const char kUsageText[];
// The one line shown under a usage error.
extern const char kUsageSummary[];

}  // namespace vexlo::cli
