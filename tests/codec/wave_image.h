// Building in-memory WAVE images and format records for the codec tests, and
// holding streams for the length of a test.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/avi/avi_stream.h"
#include "platform/avi/avifile.h"
#include "tests/support/stream_handle.h"

namespace vexlo::test {

using Bytes = std::vector<unsigned char>;

// A WAVEFORMATEX: the 16 PCM bytes, then cbSize and `extra` unless
// `withCbSize` is false (a 16-byte PCMWAVEFORMAT).
Bytes FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t samplesPerSec,
                   std::uint16_t blockAlign, std::uint16_t bitsPerSample, const Bytes& extra = {},
                   bool withCbSize = true);

// The 22 extra bytes of WAVE_FORMAT_EXTENSIBLE for the standard GUID of `subFormatTag`.
Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t channelMask,
                      std::uint16_t subFormatTag);

// "RIFF", size, "WAVE", "fmt ", F, format, "data", byte count, data; no pad bytes.
Bytes WaveImage(const Bytes& format, const Bytes& data);

// A movable global block holding `bytes`, unlocked.
HGLOBAL GlobalBlockWith(const Bytes& bytes);

// The stream made from the image, with the block freed at once as the
// conversion stages do; null (with the result in *result) on failure.
StreamHandle StreamFromImage(const Bytes& image, HRESULT* result = nullptr);

// The stream converting `source` to the PCM target; null on failure.
StreamHandle ConvertingStream(IAVIStream* source, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint16_t bitsPerSample,
                              HRESULT* result = nullptr);

// Reads the whole stream as the engine does: length, size query, one read.
// Fails the current test (and returns empty) if any step fails.
Bytes ReadWhole(IAVIStream* stream);

}  // namespace vexlo::test
