// The concrete stream kinds behind the AVI file services. Each factory returns
// a stream with one reference held by the caller, or an AVIERR_ code with the
// last platform error set.
#pragma once

#include <cstdint>

#include "platform/avi/avifile.h"

namespace vexlo {

// Audio stream number `audioNumber` (0-based among the audio streams) of the
// AVI file at `path`.
[[nodiscard]] HRESULT OpenAviFileAudioStream(const char* path, PAVISTREAM* stream,
                                             std::uint32_t audioNumber = 0);

// A stream over the RIFF WAVE image in `block`; keeps the block's storage
// alive without copying it.
[[nodiscard]] HRESULT MakeWaveImageStream(HGLOBAL block, PAVISTREAM* stream);

// A stream that converts `source` to `target` (a PCM format: tag 1, 8 or 16
// bits, any channel count up to kMaxChannels, a rate from kMinSamplesPerSec
// to kMaxSamplesPerSec; see platform/base/wave_format_limits.h).
[[nodiscard]] HRESULT MakeConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target,
                                           PAVISTREAM* stream);

}  // namespace vexlo
