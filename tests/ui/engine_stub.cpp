#include "engine_stub.h"

#include "engine/extract_wave.h"

namespace vexlo::test {

std::vector<EngineCall>& EngineCalls() {
    static std::vector<EngineCall> calls;
    return calls;
}

int& EngineResult() {
    static int result = 1;
    return result;
}

}  // namespace vexlo::test

int ExtractWave(std::string aviPath, std::string wavePath, std::int32_t waveBufferSize,
                std::int32_t channels, std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    vexlo::test::EngineCalls().push_back(vexlo::test::EngineCall{
        std::move(aviPath), std::move(wavePath), waveBufferSize, channels, bitsPerSample, samplesPerSec});
    return vexlo::test::EngineResult();
}
