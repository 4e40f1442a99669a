/*
 * Keeps the scripted state in function-local statics handed out by reference, so a test sets the
 * answers and reads the log through the same accessors. ExtractWave logs the call, picks its
 * result, then leaves a frame count for WrittenFrames. AudioStreamOpens and PlanWaveFile both
 * answer from EnginePlan, so they cannot disagree. The state outlives a test, so
 * ResetScriptedEngine has to run between tests.
 */
#include "tests/ui/engine_stub.h"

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

std::uint64_t& EngineFramesWritten() {
    static std::uint64_t frames = 0;
    return frames;
}

std::optional<engine::WaveFilePlan>& EnginePlan() {
    static std::optional<engine::WaveFilePlan> plan = engine::WaveFilePlan{1, 0};
    return plan;
}

void ResetScriptedEngine() {
    EngineCalls().clear();
    EngineResult() = 1;
    EngineBehaviour() = nullptr;
    EngineFramesWritten() = 0;
    EnginePlan() = engine::WaveFilePlan{1, 0};
}

}  // namespace vexlo::test

namespace {
// One count per thread: WrittenFrames must be asked on the thread that ran ExtractWave.
thread_local std::uint64_t writtenFrames = 0;
}

int ExtractWave(std::string aviPath, std::string wavePath, std::int32_t waveBufferSize,
                std::int32_t channels, std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    const vexlo::test::EngineCall call{
        std::move(aviPath), std::move(wavePath),       waveBufferSize, channels, bitsPerSample,
        samplesPerSec,      std::this_thread::get_id()};
    // Logged before the behaviour runs, so a behaviour that reads EngineCalls() finds its own call
    // last.
    vexlo::test::EngineCalls().push_back(call);
    const auto& behaviour = vexlo::test::EngineBehaviour();
    const int result = behaviour ? behaviour(call) : vexlo::test::EngineResult();
    // Any result but 1 reports 0 frames, even when a test has set a count.
    writtenFrames = result == 1 ? vexlo::test::EngineFramesWritten() : 0;
    return result;
}

namespace vexlo::engine {

std::uint64_t WrittenFrames() { return writtenFrames; }

bool AudioStreamOpens(const std::string&, std::int32_t) {
    return vexlo::test::EnginePlan().has_value();
}

std::optional<WaveFilePlan> PlanWaveFile(const ExtractRequest&, std::int32_t) {
    return vexlo::test::EnginePlan();
}

}  // namespace vexlo::engine
