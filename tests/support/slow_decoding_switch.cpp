// The slowed decoding's switch for scripts that start the real program with
// the stand-in preloaded (slow_decoding_switch.h):
//   vexlo_slow_decoding_switch on FLAG      makes FLAG; prints VARIABLE=FLAG for env(1)
//   vexlo_slow_decoding_switch took-hold FLAG   status 0 once a packet was slowed
//   vexlo_slow_decoding_switch off FLAG     the program started with FLAG decodes at once
#include <cstdio>
#include <cstring>

#include "tests/support/slow_decoding_switch.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "on") == 0) {
        if (!vexlo::test::TurnSlowDecodingOn(argv[2])) {
            std::fprintf(stderr, "slow decoding: %s cannot be made\n", argv[2]);
            return 1;
        }
        std::printf("%s=%s\n", vexlo::test::kSlowDecodingVariable, argv[2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "took-hold") == 0) {
        return vexlo::test::SlowingTookHold(argv[2]) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "off") == 0) {
        vexlo::test::EndSlowing(argv[2]);
        return 0;
    }
    std::fprintf(stderr, "usage: %s on FLAG | took-hold FLAG | off FLAG\n", argv[0]);
    return 2;
}
