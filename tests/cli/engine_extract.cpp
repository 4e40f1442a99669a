// The dialog's engine as a command, for the benchmarks that measure the
// dialog's path beside the tool's: ExtractWave with the request the dialog
// passes, on the calling thread, as the dialog's worker calls it.
//   vexlo-engine-extract INPUT OUTPUT CHANNELS BITS RATE
// Exit status 0 when the file was written, else 1 with the reason.
#include <cstdio>
#include <cstdlib>

#include "engine/extract_wave.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: vexlo-engine-extract INPUT OUTPUT CHANNELS BITS RATE\n");
        return 2;
    }
    vexlo::SetMessageBoxHandler(
        [](HWND, std::string_view, std::string_view, UINT) { return IDOK; });
    const int written = ExtractWave(argv[1], argv[2], 0, std::atoi(argv[3]), std::atoi(argv[4]),
                                    std::atoi(argv[5]));
    if (written == 1) return 0;
    const vexlo::PlatformError* error = vexlo::LastPlatformError();
    std::fprintf(stderr, "%s\n", error ? vexlo::Describe(*error).c_str() : "failed");
    return 1;
}
