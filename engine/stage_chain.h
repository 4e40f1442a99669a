// The chain of streams one request needs: the track's audio stream and the
// conversion stages that take it to the request. ExtractWave builds it with
// an image per stage and reads its last stream whole; a front end that reads
// the result in bounded reads (the command-line tool) opens the same chain
// here, each stage a converting stream straight over the stream before it.
// The choice of stages and their targets is made in one place, so the two
// deliver the same audio in the same format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/extract_wave.h"
#include "platform/avi/avifile.h"
#include "platform/base/win_types.h"

namespace vexlo::engine {

struct ExtractionState;

// Makes the converting stream of one stage over `source` (the stream before
// it), delivering `target`; `last` is true for the stage whose stream is the
// chain's result. Returns 0 and the stream with one reference for the
// caller, or an AVIERR_ code with the detail in the last platform error. The
// chain releases `source` once the stream is made: the stream must hold its
// own reference to it.
using StageStreamMaker = std::function<HRESULT(PAVISTREAM source, const WAVEFORMATEX& target,
                                               bool last, PAVISTREAM* stream)>;

// An open chain. Destroying it releases its stream and then shuts the AVI
// file services down, as ExtractWave does after its final read.
class StageChain {
public:
    StageChain();
    ~StageChain();
    StageChain(StageChain&&) noexcept;
    StageChain& operator=(StageChain&&) noexcept;
    StageChain(const StageChain&) = delete;
    StageChain& operator=(const StageChain&) = delete;

    // The last stream: what the output's samples are.
    [[nodiscard]] PAVISTREAM Stream() const;
    // Its format, the 16 bytes of the output's header (PCM taken as it is
    // has its block fields mended, as ExtractWave writes them).
    [[nodiscard]] const WAVEFORMATEX& Format() const;
    // True when no stage runs: the source is PCM in exactly the request.
    [[nodiscard]] bool TakenAsIs() const;

private:
    friend bool OpenStageChain(const ExtractRequest&, std::int32_t, const StageStreamMaker&,
                               StageChain&);
    std::unique_ptr<ExtractionState> state_;
};

// Opens audio track `audioTrackIndex` (0-based) of request.aviPath and the
// stages ExtractWave runs for the request's channels, bits and rate, each
// made by `makeStage`; request.wavePath and waveBufferSize play no part.
// Where ExtractWave shows its box for a file without that audio stream, so
// does this. On failure: false, nothing held, and the detail in
// vexlo::LastPlatformError().
[[nodiscard]] bool OpenStageChain(const ExtractRequest& request, std::int32_t audioTrackIndex,
                                  const StageStreamMaker& makeStage, StageChain& chain);

}  // namespace vexlo::engine
