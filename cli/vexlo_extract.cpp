// vexlo-extract: the extraction engine for scripts and batch jobs.
//
//   vexlo-extract [--channels 1|2] [--bits 8|16] [--rate HZ] INPUT OUTPUT
//
// Exit status 0 when the WAVE file was written, 1 when the extraction failed
// (the engine's messages and one line saying why on standard error), 2 on bad
// usage. Damage in the input that did not stop the extraction (a file cut off
// in the middle) is reported as warnings.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extract_wave.h"
#include "platform/base/platform_error.h"
#include "platform/file/termination.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: vexlo-extract [--channels 1|2] [--bits 8|16] [--rate HZ] INPUT OUTPUT\n"
    "\n"
    "Writes the first audio track of the AVI file INPUT as the RIFF WAVE file\n"
    "OUTPUT, converted to PCM with the given channels, bits and rate\n"
    "(defaults: 2 channels, 16 bits, 44100 Hz).\n"
    "\n"
    "Exit status: 0 written, 1 extraction failed, 2 bad usage.\n";

struct Options {
    std::int32_t channels = 2;
    std::int32_t bitsPerSample = 16;
    std::int32_t samplesPerSec = 44100;
    std::string input;
    std::string output;
};

std::optional<std::int32_t> ParseNumber(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "vexlo-extract: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Returns the exit status for bad usage or --help, nothing when the options are good.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitSuccess;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto equals = arg.find('='); equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        std::int32_t* target = nullptr;
        if (name == "--channels") target = &options.channels;
        else if (name == "--bits") target = &options.bitsPerSample;
        else if (name == "--rate") target = &options.samplesPerSec;
        else return UsageError("unknown option " + std::string(arg));
        if (!value) {
            if (i + 1 >= argc) return UsageError(std::string(name) + " needs a value");
            value = argv[++i];
        }
        const auto number = ParseNumber(*value);
        if (!number) return UsageError("not a number for " + std::string(name) + ": " + std::string(*value));
        *target = *number;
    }
    if (options.channels != 1 && options.channels != 2)
        return UsageError("--channels must be 1 or 2");
    if (options.bitsPerSample != 8 && options.bitsPerSample != 16)
        return UsageError("--bits must be 8 or 16");
    if (options.samplesPerSec < 1000 || options.samplesPerSec > 384000)
        return UsageError("--rate must be between 1000 and 384000");
    if (positional.size() != 2) return UsageError("expected INPUT and OUTPUT");
    options.input = positional[0];
    options.output = positional[1];
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    vexlo::file::InstallTerminationHandling();
    Options options;
    if (const auto status = ParseOptions(argc, argv, options)) return *status;

    // The engine's message boxes have no window here: they go to standard error.
    const int result = ExtractWave(options.input, options.output, 0, options.channels,
                                   options.bitsPerSample, options.samplesPerSec);
    vexlo::file::ReRaiseTerminationSignal();  // a signal that stopped the work ends the tool by it
    for (const auto& warning : vexlo::TakePlatformWarnings())
        std::fprintf(stderr, "vexlo-extract: %s: warning: %s\n", options.input.c_str(), warning.c_str());
    if (result == 1) return kExitSuccess;

    const vexlo::PlatformError* error = vexlo::LastPlatformError();
    std::fprintf(stderr, "vexlo-extract: %s: %s\n", options.input.c_str(),
                 error ? vexlo::Describe(*error).c_str() : "the extraction failed");
    return kExitFailed;
}
