#include "tests/ui/engine_stub.h"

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

std::function<int(const EngineCall&)>& EngineBehaviour() {
    static std::function<int(const EngineCall&)> behaviour;
    return behaviour;
}

}  // namespace vexlo::test

int ExtractWave(std::string aviPath, std::string wavePath, std::int32_t waveBufferSize,
                std::int32_t channels, std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    const vexlo::test::EngineCall call{
        std::move(aviPath), std::move(wavePath),       waveBufferSize, channels, bitsPerSample,
        samplesPerSec,      std::this_thread::get_id()};
    vexlo::test::EngineCalls().push_back(call);
    if (const auto& behaviour = vexlo::test::EngineBehaviour()) return behaviour(call);
    return vexlo::test::EngineResult();
}
