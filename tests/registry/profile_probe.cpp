// Run by the profile tests under other names: prints the application name the
// running executable gets and stores one value under it.
#include <cstdio>

#include "platform/registry/app_profile.h"

int main(int argc, char** argv) {
    vexlo::AppProfile profile;
    std::printf("%s\n", profile.ApplicationName().c_str());
    if (argc == 3) {
        profile.SetRegistryKey("Tembrix");
        return profile.WriteProfileString("Settings", argv[1], argv[2]) ? 0 : 1;
    }
    return 0;
}
