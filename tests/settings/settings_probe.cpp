// Run by the settings tests, many at once: waits until its standard input
// closes, then saves the six dialog settings of instance N, as the dialog
// does when it closes.
//
//   vexlo_settings_probe N
//
// Exit status 0 when all six were stored.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "settings/settings_store.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int n = std::atoi(argv[1]);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    vexlo::AppProfile profile("Vexlo");
    profile.SetRegistryKey("Tembrix");
    const vexlo::DialogSettings settings{"/clips/" + std::to_string(n) + ".avi",
                                         "/out/" + std::to_string(n) + ".wav",
                                         1000 + n,
                                         n % 2,
                                         n / 2 % 2,
                                         n % 9};
    return vexlo::SaveDialogSettings(profile, settings) ? 0 : 1;
}
