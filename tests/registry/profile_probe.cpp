// Run by the profile tests under other names and as other users: prints the
// application name the running executable gets, then
//   NAME         prints the stored text of NAME (or "<absent>")
//   NAME VALUE   stores VALUE as NAME; exit status 1 when it was not stored
#include <cstdio>

#include "platform/registry/app_profile.h"

int main(int argc, char** argv) {
    vexlo::AppProfile profile;
    std::printf("%s\n", profile.ApplicationName().c_str());
    if (argc == 3) {
        profile.SetRegistryKey("Tembrix");
        return profile.WriteProfileString("Settings", argv[1], argv[2]) ? 0 : 1;
    }
    if (argc == 2) {
        profile.SetRegistryKey("Tembrix");
        std::printf("%s\n", profile.GetProfileString("Settings", argv[1], "<absent>").c_str());
    }
    return 0;
}
