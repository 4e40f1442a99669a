// A stand-in for the extraction engine, linked into the dialog tests in place
// of the real one: it records every call and returns the result set for it,
// or what a test's behaviour returns. Its look ahead (the stream opening and
// the plan of the WAVE file) answers as the test sets it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/extract_wave.h"

namespace vexlo::test {

struct EngineCall {
    std::string aviPath;
    std::string wavePath;
    std::int32_t waveBufferSize = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t samplesPerSec = 0;
    std::thread::id thread;  // the thread the call ran on
};

std::vector<EngineCall>& EngineCalls();
// What the next calls return (1 unless a test sets another value).
int& EngineResult();
// When set, runs inside the call (on the caller's thread, as the engine's own
// work does) and gives the result instead of EngineResult().
std::function<int(const EngineCall&)>& EngineBehaviour();
// The frames a successful call reports written (0 unless set).
std::uint64_t& EngineFramesWritten();
// What the look ahead finds: by default the stream opens, one stage, a size
// that is not known. Nothing: the stream does not open.
std::optional<engine::WaveFilePlan>& EnginePlan();

// Every call forgotten and every answer back to its default.
void ResetScriptedEngine();

}  // namespace vexlo::test
