// The extraction engine's entry: the first audio stream of an AVI file,
// converted when needed, written as a RIFF WAVE file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/platform_error.h"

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

namespace engine {

// The sample frames in the file that the last ExtractWave (or
// ExtractWaveTrack) on the calling thread wrote; 0 after a failure.
[[nodiscard]] std::uint64_t WrittenFrames();

// Looks ahead, for a front end that checks before the work what the work
// would meet first. Both calls open the audio stream as the extraction's
// second step does (AVIFileInit, AVIStreamOpenFromFileA) and release
// everything before they return. They show no box and leave the calling
// thread's last error and warnings as they found them.

// Whether the audio stream `audioTrackIndex` of `aviPath` opens: when it does
// not, the extraction would stop there, with its box for the AVI file.
[[nodiscard]] bool AudioStreamOpens(const std::string& aviPath, std::int32_t audioTrackIndex = 0);

// What the extraction of `request` would write: how many conversion stages
// it runs and the size of the WAVE file, header included. The stages are
// made as converting streams over the AVI stream itself (no image is read);
// their lengths are those the stages over images have, so the size is exact.
// Nothing when the stream does not open; fileBytes 0 when a stage cannot be
// made (the extraction will then fail there and say why).
struct WaveFilePlan {
    int stages = 0;               // 0 (taken as it is), 1 or 2
    std::uint64_t fileBytes = 0;  // 0: not known
};
[[nodiscard]] std::optional<WaveFilePlan> PlanWaveFile(const ExtractRequest& request,
                                                       std::int32_t audioTrackIndex = 0);

// Whether the disk that would hold request.wavePath has room for the WAVE
// file of PlanWaveFile (file::CheckFreeSpace): nothing when it has, or when
// the size or the free space cannot be told; otherwise the refusal, reason
// DiskFull with the bytes needed and the bytes free.
[[nodiscard]] std::optional<PlatformError> CheckRoomForWaveFile(const ExtractRequest& request,
                                                                std::int32_t audioTrackIndex = 0);

}  // namespace engine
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
