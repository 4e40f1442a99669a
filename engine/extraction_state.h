// What one call of ExtractWave holds while it works, shared by the pipeline
// and its conversion stages. Everything in it is released by Abandon or
// handed on in order on the success route.
#pragma once

#include <string>

#include "engine/extract_wave.h"
#include "engine/stage_chain.h"
#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"
#include "platform/memory/global_memory.h"

namespace vexlo::engine {

struct ExtractionState {
    ExtractRequest request;

    bool aviServicesOpen = false;  // AVIFileInit called, AVIFileExit not yet
    PAVISTREAM currentStream = nullptr;
    PAVISTREAM imageStream = nullptr;  // the stream made from a stage's image
    HGLOBAL imageBlock = nullptr;
    bool imageBlockLocked = false;

    bool takenAsIs = false;  // the source is PCM in exactly the request: no stage runs

    LONG start = 0;
    LONG sampleCount = 0;
    LONG byteCount = 0;
    LONG formatSize = 0;
    void* formatBlock = nullptr;   // the source's format, as read; malloc'd
    void* sampleBuffer = nullptr;  // the final audio; malloc'd

    WAVEFORMATEX workingFormat{};
    AVICOMPRESSOPTIONS compressOptions{};
};

// The caption of the engine's message boxes.
inline constexpr char kErrorCaption[] = "エラー";

// The message box for an AVI file from which no audio stream can be opened.
void ShowAviOpenFailedBox();

// Releases whatever the state holds at this moment, streams before the AVI
// file services.
void ReleaseAll(ExtractionState& state);

// Prepares the compression options, initialises the AVI file services, opens
// audio track `audioTrackIndex` of the request's file, and reads where it
// starts, its length and its format (the working format). Shows the box for
// a file without that stream. On failure the call is abandoned.
[[nodiscard]] bool OpenSourceStream(ExtractionState& state, std::int32_t audioTrackIndex);

// Runs the stages the request needs on the opened source: none when it is PCM
// in exactly the request (takenAsIs), else stage 1 and, where its target is
// not yet the request, stage 2. Each stage builds its image and reads the
// current stream whole (RunConversionStage), or, with `makeStage`, has its
// converting stream made straight over the current one. The current stream
// is then the chain's last, the working format what it delivers. On failure
// the call is abandoned.
[[nodiscard]] bool BuildStageChain(ExtractionState& state, const StageStreamMaker* makeStage);

// Gives up the extraction: keeps `message` as the detail of its failure
// (unless the platform already left a more precise one: it knows the byte
// offset), releases everything the state holds, and returns false.
bool Abandon(ExtractionState& state, std::string message);

// The same, for a failure the engine itself knows best (no memory, the output
// names the input): `error` replaces whatever detail was left before.
bool Abandon(ExtractionState& state, PlatformError error);

// Measures what reading `sampleCount` samples from `start` of the current
// stream delivers. When the stream cannot tell, the byte count becomes the
// working format's block align times the sample count. When that product does
// not fit the 32-bit byte count, the call is abandoned and false comes back.
[[nodiscard]] bool RunSizeQuery(ExtractionState& state);

}  // namespace vexlo::engine
