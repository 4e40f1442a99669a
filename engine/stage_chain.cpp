/*
 * Turns an opened audio stream into the requested PCM by laying up to two conversion stages over
 * it, and keeps the result open for a caller that reads it itself. OpenStageChain fills a fresh
 * ExtractionState, opens the source, builds the stages and only then hands the state to the
 * StageChain, which releases it when destroyed or assigned over. BuildStageChain compares the
 * working format with the request to pick the stages; each stage leaves its stream and format in
 * the state for the next one.
 */
#include "engine/stage_chain.h"

#include <cstdlib>
#include <utility>

#include "engine/conversion_stages.h"
#include "engine/extraction_state.h"
#include "engine/wave_file_writer.h"
#include "platform/base/platform_error.h"

namespace vexlo::engine {
namespace {

// The 16-bit format fields compared, as unsigned values, with the request.
bool MatchesRequest(const WAVEFORMATEX& format, const ExtractRequest& request) {
    // Both sides are compared in 64 bits, so a negative request cannot wrap round and equal a
    // large unsigned field.
    return std::int64_t{format.nChannels} == request.channels &&
           std::int64_t{format.nSamplesPerSec} == request.samplesPerSec &&
           std::int64_t{format.wBitsPerSample} == request.bitsPerSample;
}

// Stage 1 or 2 as a converting stream over the current one, which is then
// released: the new stream holds its own reference.
bool RunStreamedStage(ExtractionState& state, int stage, bool last,
                      const StageStreamMaker& makeStage) {
    // Stage 1's target is worked out from the format it replaces, so the old value is read here
    // for the last time.
    state.workingFormat =
        stage == 1 ? Stage1Target(state.workingFormat, state.request.channels,
                                  state.request.bitsPerSample, state.request.samplesPerSec)
                   : Stage2Target(state.request.channels, state.request.bitsPerSample,
                                  state.request.samplesPerSec);
    PAVISTREAM converted = nullptr;
    if (makeStage(state.currentStream, state.workingFormat, last, &converted) != AVIERR_OK)
        return Abandon(state, "the audio could not be converted");
    // The old stream goes only once the new one exists; after a failure above, the state still
    // holds the old one for Abandon to release.
    AVIStreamRelease(std::exchange(state.currentStream, converted));
    // Start and length are counted in the new stream's samples, so the values of the stream before
    // no longer apply.
    state.start = AVIStreamStart(state.currentStream);
    state.sampleCount = AVIStreamLength(state.currentStream);
    return true;
}

}  // namespace

bool BuildStageChain(ExtractionState& state, const StageStreamMaker* makeStage) {
    // Converted unless the source already is PCM in exactly the requested
    // format: the first stage to PCM, the second to the request where the
    // first did not reach it.
    state.takenAsIs = state.workingFormat.wFormatTag == WAVE_FORMAT_PCM &&
                      MatchesRequest(state.workingFormat, state.request);
    if (state.takenAsIs) return true;
    if (!makeStage) {
        // With images, the need for stage 2 is judged after stage 1 has run, from the working
        // format it left.
        if (!RunConversionStage(state, 1)) return false;
        return MatchesRequest(state.workingFormat, state.request) || RunConversionStage(state, 2);
    }
    // Worked out before stage 1 runs: makeStage must be told whether its stream is the last, and
    // running the stage overwrites the source format used here.
    const bool secondStage =
        !MatchesRequest(Stage1Target(state.workingFormat, state.request.channels,
                                     state.request.bitsPerSample, state.request.samplesPerSec),
                        state.request);
    if (!RunStreamedStage(state, 1, !secondStage, *makeStage)) return false;
    return !secondStage || RunStreamedStage(state, 2, true, *makeStage);
}

StageChain::StageChain() = default;
// Defaulted here rather than in the header, where ExtractionState is only declared and a
// unique_ptr could not delete it.
StageChain::StageChain(StageChain&&) noexcept = default;
StageChain& StageChain::operator=(StageChain&& other) noexcept {
    if (this != &other) {
        // Deleting the state alone would not close its streams or the AVI file services, so they
        // are released before the pointer is replaced.
        if (state_) ReleaseAll(*state_);
        state_ = std::move(other.state_);
    }
    return *this;
}

StageChain::~StageChain() {
    if (state_) ReleaseAll(*state_);
}

PAVISTREAM StageChain::Stream() const { return state_ ? state_->currentStream : nullptr; }

const WAVEFORMATEX& StageChain::Format() const {
    // An empty chain answers with this zeroed format, static so that the returned reference stays
    // valid.
    static const WAVEFORMATEX kNone{};
    return state_ ? state_->workingFormat : kNone;
}

bool StageChain::TakenAsIs() const { return state_ && state_->takenAsIs; }

bool OpenStageChain(const ExtractRequest& request, std::int32_t audioTrackIndex,
                    const StageStreamMaker& makeStage, StageChain& chain) {
    // Whatever the chain held is released first, so a failure below leaves it empty.
    chain = StageChain();
    auto state = std::make_unique<ExtractionState>();
    state->request = request;
    ClearLastPlatformError();
    if (!OpenSourceStream(*state, audioTrackIndex) || !BuildStageChain(*state, &makeStage))
        return false;
    // The stages are built, so the stored format is no longer needed; the pointer is nulled so
    // that a later ReleaseAll finds nothing to free.
    std::free(std::exchange(state->formatBlock, nullptr));
    if (state->takenAsIs) MendPcmBlockFields(state->workingFormat);
    chain.state_ = std::move(state);
    return true;
}

}  // namespace vexlo::engine
