/*
 * Runs an extraction and gathers its result, failure, warnings and message boxes into one value,
 * clearing leftover errors and warnings first so that only this run's are reported.
 */
#include "engine/extraction_outcome.h"

#include "platform/base/message_box.h"

namespace vexlo {

ExtractionOutcome CollectExtraction(const std::function<bool()>& work) {
    ExtractionOutcome outcome;
    ClearLastPlatformError();
    (void)TakePlatformWarnings();
    {
        const ScopedMessageBoxRecord record(outcome.boxes);
        outcome.written = work();
    }
    // An error noted during work that still succeeded is not reported as a failure.
    if (!outcome.written)
        if (const PlatformError* error = LastPlatformError()) outcome.failure = *error;
    outcome.warnings = TakePlatformWarnings();
    return outcome;
}

ExtractionOutcome RunExtraction(const ExtractRequest& request) {
    ExtractionOutcome outcome = CollectExtraction([&request] {
        return ExtractWave(request.aviPath, request.wavePath, request.waveBufferSize,
                           request.channels, request.bitsPerSample, request.samplesPerSec) == 1;
    });
    // Read at once, since the thread's next extraction resets it.
    if (outcome.written) outcome.framesWritten = engine::WrittenFrames();
    return outcome;
}

}  // namespace vexlo
