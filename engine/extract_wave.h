// The extraction engine's entry: the first audio stream of an AVI file,
// converted when needed, written as a RIFF WAVE file.
#pragma once

#include <cstdint>
#include <string>

namespace vexlo {

// The six inputs of one extraction, in the order ExtractWave takes them.
struct ExtractRequest {
    std::string aviPath;          // the AVI file to read
    std::string wavePath;         // the WAVE file to write
    std::int32_t waveBufferSize;  // the dialog's buffer size; plays no part in the extraction
    std::int32_t channels;        // requested channel count (1 or 2)
    std::int32_t bitsPerSample;   // requested bits per sample (8 or 16)
    std::int32_t samplesPerSec;   // requested samples per second (8000 to 48000)
};

}  // namespace vexlo

// Reads the whole first audio stream of `aviPath`, converts it to the
// requested PCM format unless it already is exactly that, and writes it to
// `wavePath`. Returns 1 when the file has been written completely, 0 for every
// kind of failure.
//
// On failure nothing on disk changes: a file already at `wavePath` keeps its
// contents and no partial file is left. Two failures are told to the user in a
// message box (no owner, caption "エラー"): no audio stream could be opened
// from `aviPath`, and the output could not be opened for writing. The detail
// of any failure is left in vexlo::LastPlatformError(); damage in the input
// that was tolerated is listed by vexlo::TakePlatformWarnings().
int ExtractWave(std::string aviPath, std::string wavePath, std::int32_t waveBufferSize,
                std::int32_t channels, std::int32_t bitsPerSample, std::int32_t samplesPerSec);

// ExtractWave for the audio track `audioTrackIndex` (0-based, among the file's
// audio streams) instead of the first; ExtractWave is this call with 0. A
// track the file does not have fails as a missing audio stream does, and
// vexlo::LastPlatformError() then says how many tracks there are.
int ExtractWaveTrack(vexlo::ExtractRequest request, std::int32_t audioTrackIndex);
