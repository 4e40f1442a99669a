// Direct access to the audio bytes of a stream made from a WAVE image, for
// the converting stream: it reads them in place, from several threads at
// once when it converts pieces of the track in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/avi/avi_stream.h"

namespace vexlo::codec {

// The data bytes of `stream` if it was made from a WAVE image, else nothing.
// The bytes stay valid and unchanged while the stream lives, and reading
// them from any thread is safe.
[[nodiscard]] std::optional<std::span<const std::byte>> WaveImageData(IAVIStream* stream);

// Where packets begin in the data bytes of `stream`'s image, as the stream
// that delivered them into the image's block said (global_memory.h):
// ascending data offsets; empty for any other stream, or an image whose
// bytes came with no such boundaries. Valid while the stream lives.
[[nodiscard]] std::span<const std::uint64_t> WaveImagePacketBegins(IAVIStream* stream);

// Whether the data of `stream`'s image can be given back to the system: the
// stream was made from an image and the image's block has been freed, so
// that nothing but the stream holds the bytes.
[[nodiscard]] bool CanReleaseWaveImageData(IAVIStream* stream);

// Gives back to the system the whole memory pages inside data bytes
// [byteOffset, byteOffset + byteCount) of `stream`'s image, which then read
// as zeros; from then on the stream's own reads fail (AVIERR_FILEREAD). For
// a caller that holds the only reference to `stream` and reads each byte of
// the data once. Safe to call from several threads for disjoint ranges.
// Does nothing when CanReleaseWaveImageData is false.
void ReleaseWaveImageData(IAVIStream* stream, std::size_t byteOffset, std::size_t byteCount);

}  // namespace vexlo::codec
