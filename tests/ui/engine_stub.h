// A stand-in for the extraction engine, linked into the dialog tests in place
// of the real one: it records every call and returns the result set for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::test {

struct EngineCall {
    std::string aviPath;
    std::string wavePath;
    std::int32_t waveBufferSize = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int32_t samplesPerSec = 0;
};

std::vector<EngineCall>& EngineCalls();
// What the next calls return (1 unless a test sets another value).
int& EngineResult();

}  // namespace vexlo::test
