// The desktop's way into the program with a file ("Open with" in a file
// manager): the desktop entry starts this launcher with the file, the
// launcher stores the file's absolute path as the dialog's AVI setting (the
// value the dialog loads when it opens) and, when the WAVE setting is empty,
// still the name proposed for the AVI file before, or a file that exists
// (most likely the one written for the last film), the name proposed for
// this one (ui/wave_names.h); the other settings stay as they are. Then it
// becomes the program, started without arguments. Without a file it only
// starts the program. Without a display it changes nothing and says so in
// one line (status 1).
//   vexlo-open [FILE] | --help | --version
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/display_check.h"
#include "platform/registry/app_profile.h"
#include "ui/wave_names.h"
#include "vexlo_version.h"

namespace {

// The program's name beside this launcher, also its application name, under
// which its settings are kept.
constexpr char kProgramName[] = "Vexlo";
constexpr char kCompanyKey[] = "Tembrix";

constexpr char kUsage[] =
    "Usage: vexlo-open [FILE | --help | --version]\n"
    "Opens FILE in the Vexlo dialog: stores its absolute path as the dialog's input\n"
    "file (and, unless a WAVE file was chosen by hand, proposes FILE's name with .wav\n"
    "as the output), then starts Vexlo from this program's folder. Without FILE it\n"
    "only starts Vexlo.\n";

std::filesystem::path LauncherDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("vexlo-open (Vexlo) " VEXLO_VERSION "\n" VEXLO_COPYRIGHT_NOTICE, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (const auto reason = vexlo::app::MissingDisplayReason()) {
        const std::string line = vexlo::app::NoDisplayLine(
            "vexlo-open", *reason, argc > 1 ? "vexlo-open FILE" : "vexlo-open");
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    if (argc > 1 && argv[1][0] != '\0') {
        std::error_code error;
        std::filesystem::path file = std::filesystem::absolute(argv[1], error);
        if (!error) {
            file = file.lexically_normal();
            vexlo::AppProfile profile(kProgramName);
            profile.SetRegistryKey(kCompanyKey);
            const std::string oldAvi = profile.GetProfileString("Settings", "AVI", "");
            const std::string oldWave = profile.GetProfileString("Settings", "WAVE", "");
            std::error_code ignored;
            const std::string wave = vexlo::ui::WaveAfterNewAvi(
                oldAvi, file.string(), oldWave, std::filesystem::exists(oldWave, ignored));
            if (!profile.WriteProfileString("Settings", "AVI", file.c_str()) ||
                (wave != oldWave &&
                 !profile.WriteProfileString("Settings", "WAVE", wave.c_str()))) {
                std::fprintf(stderr, "vexlo-open: the file could not be stored in the settings\n");
            }
        }
    }
    const std::filesystem::path program = LauncherDirectory() / kProgramName;
    const std::string programPath = program.string();
    char* const programArguments[] = {const_cast<char*>(programPath.c_str()), nullptr};
    ::execv(programPath.c_str(), programArguments);
    std::fprintf(stderr, "vexlo-open: %s cannot be started: %s\n", programPath.c_str(),
                 std::strerror(errno));
    return 127;
}
