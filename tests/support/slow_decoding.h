// Slowed decoding in a test program that links tests/support/slow_decoding.cpp
// (how it works: that file's opening comment).
#pragma once

#include <filesystem>

#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/slow_decoding_switch.h"

namespace vexlo::test {

// While alive, every packet that this process sends to an FFmpeg decoder
// waits its turn. Made on the test's own thread before the work starts (it
// sets an environment variable).
class ScopedSlowDecoding {
public:
    ScopedSlowDecoding() : flag_(dir_ / "slow") { TurnSlowDecodingOn(flag_.string()); }
    ~ScopedSlowDecoding() { TurnSlowDecodingOff(); }
    ScopedSlowDecoding(const ScopedSlowDecoding&) = delete;
    ScopedSlowDecoding& operator=(const ScopedSlowDecoding&) = delete;

    // Whether a packet has been slowed down since the scope began.
    [[nodiscard]] bool TookHold() const { return SlowingTookHold(flag_.string()); }

private:
    TempDir dir_;
    std::filesystem::path flag_;
};

}  // namespace vexlo::test
