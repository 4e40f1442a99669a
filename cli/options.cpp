/*
 * Turns argc and argv into a ParsedCommandLine that holds either the options or a usage error. It
 * works in two stages: CLI11 first checks each value by itself, with validators built on
 * ParseInteger, and writes most of them straight into a local Options. ParseCommandLine then picks
 * the mode and refuses options that do not go together or file counts that do not fit it. The
 * local Options reaches the result only at the very end, after the last check. No file is opened
 * here, so a path is judged by its text alone.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/base/wave_format_limits.h"

namespace vexlo::cli {

static_assert(kMinSamplesPerSec == 1000 && kMaxSamplesPerSec == 1000000,
              "the usage text and the man page name the accepted rates");

// Repeats the first three lines of kUsageText word for word; a changed form of the command belongs
// in both.
const char kUsageSummary[] =
    "usage: vexlo-extract [OPTIONS] INPUT OUTPUT.wav|-\n"
    "       vexlo-extract [OPTIONS] -d DIR INPUT...\n"
    "       vexlo-extract --info [--json] FILE...\n"
    "Try 'vexlo-extract --help' for more information.\n";

const char kUsageText[] =
    "usage: vexlo-extract [OPTIONS] INPUT OUTPUT.wav|-\n"
    "       vexlo-extract [OPTIONS] -d DIR INPUT...\n"
    "       vexlo-extract --info [--json] FILE...\n"
    "\n"
    "Writes an audio track of the film INPUT as the RIFF WAVE file OUTPUT,\n"
    "converted to PCM with the given channels, bits and rate. OUTPUT '-' is\n"
    "standard output (not a terminal). INPUT is an AVI file, or a film in any\n"
    "container FFmpeg reads: Matroska and WebM, MP4, MOV and 3GP, MPEG-TS and\n"
    "M2TS, MPEG-PS and VOB, FLV, ASF and WMV, Ogg.\n"
    "\n"
    "  -c, --channels 1|2     channels of the output (default 2)\n"
    "  -b, --bits 8|16        bits per sample of the output (default 16)\n"
    "  -r, --rate HZ          samples per second, 1000 to 1000000 (default 44100)\n"
    "  -t, --track N          the N-th audio track of the file (default 1)\n"
    "  -t, --track lang:XXX   the first audio track in language XXX (ISO 639-2\n"
    "                         such as jpn, or 639-1 such as ja)\n"
    "      --no-delay         no silence before a track that starts after the\n"
    "                         film (by default the WAVE file lines up with it)\n"
    "  -d, --output-dir DIR   write DIR/NAME.wav for each INPUT NAME.avi (DIR is\n"
    "                         made when missing; an INPUT *.wav is refused)\n"
    "  -j, --jobs N           with -d: extractions at once (default: one per core)\n"
    "      --rf64 WHEN        auto (default): RF64 only for results over 4 GiB;\n"
    "                         always; never: refuse results over 4 GiB\n"
    "  -f, --force            replace an existing file that is not a WAVE file\n"
    "  -n, --no-clobber       skip an OUTPUT that exists (exit status 0)\n"
    "  -q, --quiet            no progress line, no warnings, with -d only failures\n"
    "      --verbose          also the message-box texts of a failure\n"
    "      --info             list the container and audio tracks of each FILE\n"
    "                         (no conversion or output options with it)\n"
    "      --json             with --info: the same as JSON\n"
    "  -h, --help             this text\n"
    "  -V, --version          the program's name and version\n"
    "\n"
    "The track is read, converted and written in blocks, so memory stays small\n"
    "whatever its length. A progress line is shown on standard error when it is\n"
    "a terminal.\n"
    "Exit status: 0 all written (or listed), 1 an extraction or a file failed,\n"
    "2 bad usage.\n";

namespace {

std::optional<long long> ParseInteger(std::string_view text) {
    long long value = 0;
    // from_chars takes no leading blank or plus sign and ignores the locale. The test that it
    // stopped at the very end refuses "12x", and a number too large for long long is refused
    // through `error`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A check that names what the option takes, for numbers in [low, high].
CLI::Validator IntegerIn(long long low, long long high, std::string what) {
    // CLI11 takes an empty answer as accepted and other text as the complaint. The lambda captures
    // by copy because it runs during app.parse, after this function has returned.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const auto value = ParseInteger(text);
            if (!value || *value < low || *value > high)
                return "must be " + what + ", not '" + text + "'";
            return {};
        },
        what);
}

CLI::Validator OneOf(long long a, long long b) {
    const std::string what = std::to_string(a) + " or " + std::to_string(b);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const auto value = ParseInteger(text);
            if (!value || (*value != a && *value != b))
                return "must be " + what + ", not '" + text + "'";
            return {};
        },
        what);
}

// "x.wav", in any case.
bool EndsWithWav(std::string_view name) {
    constexpr std::string_view kWav = ".wav";
    if (name.size() < kWav.size()) return false;
    const std::string_view tail = name.substr(name.size() - kWav.size());
    // The cast keeps bytes from 0x80 up from reaching tolower as negative values, for which it is
    // undefined. "A.WAV" matches, "a.wave" does not.
    for (std::size_t i = 0; i < kWav.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kWav[i]) return false;
    return true;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
    Options options;
    bool help = false;
    bool version = false;
    bool info = false;
    std::vector<std::string> positional;

    CLI::App app{"", "vexlo-extract"};
    // Removes CLI11's built-in -h,--help. Adding a flag of the same name below would throw
    // otherwise.
    app.set_help_flag();
    // The option pointers are kept so that count() can tell later whether an option was given,
    // which its value cannot show when it equals the default.
    auto* channels = app.add_option("-c,--channels", options.channels)->check(OneOf(1, 2));
    auto* bits = app.add_option("-b,--bits", options.bitsPerSample)->check(OneOf(8, 16));
    auto* rate = app.add_option("-r,--rate", options.samplesPerSec)
                     ->check(IntegerIn(kMinSamplesPerSec, kMaxSamplesPerSec,
                                       "from " + std::to_string(kMinSamplesPerSec) + " to " +
                                           std::to_string(kMaxSamplesPerSec)));
    // Held as text because it may be a number or a language. The "1" stays when the option is not
    // given.
    std::string trackText = "1";
    auto* track =
        app.add_option("-t,--track", trackText)
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    if (text.rfind("lang:", 0) == 0) {
                        // The 5 is the length of "lang:". So "lang:ja" leaves 2 letters and
                        // passes, while a bare "lang:" leaves none and is refused.
                        const std::size_t letters = text.size() - 5;
                        const bool alphabetic =
                            std::all_of(text.begin() + 5, text.end(),
                                        [](unsigned char c) { return std::isalpha(c) != 0; });
                        if ((letters == 2 || letters == 3) && alphabetic) return {};
                        return "must be lang: and a language code of 2 or 3 letters, not '" + text +
                               "'";
                    }
                    const auto value = ParseInteger(text);
                    if (!value || *value < 1 || *value > 99)
                        return "must be a track number from 1 to 99 or lang:XXX, not '" + text +
                               "'";
                    return {};
                },
                "a track number from 1 to 99 or lang:XXX"));
    auto* noDelay = app.add_flag("--no-delay", options.noDelay);
    auto* outputDir = app.add_option("-d,--output-dir", options.outputDir);
    auto* jobs =
        app.add_option("-j,--jobs", options.jobs)->check(IntegerIn(1, 1024, "from 1 to 1024"));
    std::string rf64 = "auto";
    auto* rf64Option =
        app.add_option("--rf64", rf64)->check(CLI::IsMember({"auto", "always", "never"}));
    auto* force = app.add_flag("-f,--force", options.force);
    auto* noClobber = app.add_flag("-n,--no-clobber", options.noClobber);
    // With both flags given, app.parse throws, so the clash is a usage error before a mode is
    // chosen.
    force->excludes(noClobber);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("--verbose", options.verbose);
    app.add_flag("--info", info);
    auto* json = app.add_flag("--json", options.json);
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    // Takes however many names there are; the number needed depends on the mode and is checked
    // below.
    app.add_option("files", positional);

    ParsedCommandLine parsed;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // parsed.options is not filled in on this path, so a caller has to look at usageError
        // first. A bad value also wins over --help: "-h -b 9" ends here.
        parsed.usageError = error.what();
        return parsed;
    }

    options.rf64 = rf64 == "always"  ? Rf64Mode::Always
                   : rf64 == "never" ? Rf64Mode::Never
                                     : Rf64Mode::Auto;
    auto refuse = [&](std::string text) {
        parsed.usageError = std::move(text);
        return parsed;
    };
    // With a language, options.track is left as it was. The code is put in lower case, so
    // "lang:JPN" gives "jpn".
    if (trackText.rfind("lang:", 0) == 0) {
        options.trackLanguage = trackText.substr(5);
        std::transform(options.trackLanguage.begin(), options.trackLanguage.end(),
                       options.trackLanguage.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    } else {
        options.track = static_cast<std::int32_t>(ParseInteger(trackText).value_or(1));
    }
    // Help and then version are asked first, so they need no files and pass over the combinations
    // refused below: "-h --json" shows the help.
    if (help) {
        options.mode = Mode::Help;
    } else if (version) {
        options.mode = Mode::Version;
    } else if (info) {
        if (outputDir->count() > 0 || jobs->count() > 0)
            return refuse("--info writes no files: no -d or -j");
        // What counts is that the option was given, not its value: "--info -b 16" is refused
        // although 16 is the default. --quiet and --verbose are not in the list and pass.
        for (const CLI::Option* conversion :
             {channels, bits, rate, track, noDelay, rf64Option, force, noClobber})
            if (conversion->count() > 0)
                return refuse("--info lists every track and converts nothing: no " +
                              conversion->get_name() + " with it");
        if (positional.empty()) return refuse("--info needs at least one FILE");
        options.mode = Mode::Info;
        options.inputs = std::move(positional);
    } else if (json->count() > 0) {
        return refuse("--json goes with --info");
    } else if (outputDir->count() > 0) {
        if (options.outputDir.empty()) return refuse("--output-dir needs a directory");
        if (positional.empty()) return refuse("--output-dir needs at least one INPUT");
        // Catches the two-file form typed with -d, as in "-d out a.avi b.wav", where b.wav would
        // otherwise be taken for one more input.
        for (const auto& input : positional)
            if (EndsWithWav(input))
                return refuse("'" + input +
                              "' looks like an output: -d DIR takes INPUT files only, and "
                              "writes DIR/NAME.wav for each");
        options.mode = Mode::Batch;
        options.inputs = std::move(positional);
    } else {
        if (positional.size() != 2) return refuse("expected INPUT and OUTPUT (or -d DIR INPUT...)");
        if (jobs->count() > 0)
            return refuse("-j runs several extractions at once: it goes with -d DIR INPUT...");
        options.mode = Mode::Extract;
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    // Only the inputs are checked: "a.avi -" passes with "-" as its output, while "- out.wav" is
    // refused.
    if (options.mode == Mode::Extract || options.mode == Mode::Batch ||
        options.mode == Mode::Info) {
        for (const auto& input : options.inputs)
            if (input == "-")
                return refuse(
                    "the input cannot come from standard input (it is read out of order)");
    }
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace vexlo::cli
