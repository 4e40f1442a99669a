// The command-line tool run as a process by its tests: a shell line with its
// standard output and error caught.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {

struct Run {
    int status;
    std::string err;
    std::string out;
};

inline std::string Tool() { return ShellQuote(VEXLO_EXTRACT_TOOL); }

inline std::string Text(const std::filesystem::path& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs `command` (a shell line) with stdout and stderr caught in files.
inline Run RunShell(const std::string& command) {
    TempDir dir;
    Run run;
    run.status = RunCommand("{ " + command + " ; } >" + ShellQuote((dir / "out").string()) + " 2>" +
                            ShellQuote((dir / "err").string()));
    run.err = Text(dir / "err");
    run.out = Text(dir / "out");
    return run;
}

inline Run RunTool(const std::string& arguments) { return RunShell(Tool() + " " + arguments); }

inline std::string Q(const std::filesystem::path& path) { return ShellQuote(path.string()); }

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace vexlo::test
