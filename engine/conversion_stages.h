// The two conversion stages. A stage reads the whole current stream into an
// in-memory RIFF WAVE image, has the AVI file services make a stream of the
// image and then a stream that converts it to the stage's PCM target.
//
//   offset 0       "RIFF", byte count + F + 20
//   offset 8       "WAVE"
//   offset 12      "fmt ", F
//   offset 20      F format bytes
//   offset 20 + F  "data", byte count
//   offset 28 + F  the audio
//
// No pad byte follows the format or the data, whatever their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/extraction_state.h"

namespace vexlo::engine {

constexpr LONG kWaveImageOverheadBytes = 28;  // RIFF, WAVE, fmt and data headers

// Where the image's fields lie. The format follows the fmt header; the data
// header follows the format's F bytes at once, and the audio follows that.
constexpr std::size_t kImageRiffIdOffset = 0;
constexpr std::size_t kImageRiffSizeOffset = 4;
constexpr std::size_t kImageWaveIdOffset = 8;
constexpr std::size_t kImageFormatIdOffset = 12;
constexpr std::size_t kImageFormatSizeOffset = 16;
constexpr std::size_t kImageFormatOffset = 20;
constexpr std::size_t kImageDataHeaderBytes = 8;
static_assert(kImageFormatOffset + kImageDataHeaderBytes == kWaveImageOverheadBytes);

[[nodiscard]] constexpr std::size_t ImageDataHeaderOffset(std::size_t formatBytes) {
    return kImageFormatOffset + formatBytes;
}
[[nodiscard]] constexpr std::size_t ImageDataSizeOffset(std::size_t formatBytes) {
    return ImageDataHeaderOffset(formatBytes) + 4;
}
[[nodiscard]] constexpr std::size_t ImageAudioOffset(std::size_t formatBytes) {
    return ImageDataHeaderOffset(formatBytes) + kImageDataHeaderBytes;
}

// Stage 1: PCM from which the request is reached without quantising below
// what the request keeps. The request values are taken as stage 2 stores
// them, cut to their fields' widths; a value of 0 (or a negative rate) is no
// request and leaves the source's own.
//   - PCM of up to 12 stored bits keeps its channels and rate at 8 bits, so
//     that stage 2 converts the source's own samples in one step (mixing or
//     resampling at 8 bits and widening afterwards would put 8-bit noise
//     into a 16-bit result). Its first stage is never larger than the source.
//   - PCM of more bits goes to 16 bits, with the request's channels and rate
//     where those are fewer or lower: a 5.1 film asked for in stereo would
//     otherwise hold three times the audio it needs.
//   - A compressed source goes to the request itself: the decoder's output,
//     at its own precision, is mixed, resampled and rounded once, and no
//     16-bit image at the source's rate stands in the way of an 8-bit result
//     that fits. Bits other than 8 give 16. What a compressed format stores
//     in wBitsPerSample is not what its decoder delivers, so it is not
//     consulted.
[[nodiscard]] WAVEFORMATEX Stage1Target(const WAVEFORMATEX& source, std::int32_t channels,
                                        std::int32_t bitsPerSample, std::int32_t samplesPerSec);

// Stage 2: the requested format, each request value cut to its field's width.
[[nodiscard]] WAVEFORMATEX Stage2Target(std::int32_t channels, std::int32_t bitsPerSample,
                                        std::int32_t samplesPerSec);

// Fills the image header around the format (F bytes at offset 20) and the
// audio (byte count bytes at offset 28 + F). Returns false, writing nothing,
// when either count is negative or `image` cannot hold the header, the format
// and the audio.
[[nodiscard]] bool WriteWaveImageHeader(std::span<std::byte> image, LONG formatBytes,
                                        LONG byteCount);

// Runs stage 1 or 2 on the state. On failure the call is abandoned (see
// Abandon): everything it held is released and false comes back.
[[nodiscard]] bool RunConversionStage(ExtractionState& state, int stage);

}  // namespace vexlo::engine
