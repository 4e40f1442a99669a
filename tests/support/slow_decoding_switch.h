// The switch of the slowed decoding (slow_decoding.cpp), in one place for
// every side of it: the stand-in that reads it, the tests that turn it on
// from inside the program (ScopedSlowDecoding) and those that start the real
// program with it (the command vexlo_slow_decoding_switch). Decoding is slowed
// while the file that the environment variable names exists; the stand-in
// makes the file beside it, its name with ".seen" added, once it has slowed
// a packet.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vexlo::test {

inline constexpr char kSlowDecodingVariable[] = "VEXLO_SLOW_DECODING";

[[nodiscard]] inline std::string TookHoldFlag(const std::string& flag) { return flag + ".seen"; }

// The flag file while decoding is to be slowed, else null.
[[nodiscard]] inline const char* SlowingFlag() {
    const char* flag = std::getenv(kSlowDecodingVariable);
    return flag && flag[0] != '\0' && ::access(flag, F_OK) == 0 ? flag : nullptr;
}

// Makes `flag` and sets the variable in this process (and what it starts).
inline bool TurnSlowDecodingOn(const std::string& flag) {
    const int descriptor = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return ::setenv(kSlowDecodingVariable, flag.c_str(), 1) == 0;
}

inline void TurnSlowDecodingOff() { ::unsetenv(kSlowDecodingVariable); }

// Ends the slowing in a program already started with `flag`: its packets
// pass at once from the next one on.
inline void EndSlowing(const std::string& flag) { ::unlink(flag.c_str()); }

// The stand-in's side: the slowing took hold.
inline void TellSlowingTookHold(const char* flag) {
    const std::string seen = TookHoldFlag(flag);
    if (::access(seen.c_str(), F_OK) == 0) return;
    const int descriptor = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor >= 0) ::close(descriptor);
}

[[nodiscard]] inline bool SlowingTookHold(const std::string& flag) {
    return ::access(TookHoldFlag(flag).c_str(), F_OK) == 0;
}

}  // namespace vexlo::test
