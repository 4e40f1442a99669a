// Direct access to the audio bytes of a stream made from a WAVE image, for
// the converting stream: it reads them in place, from several threads at
// once when it converts pieces of the track in parallel.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "../avi/avi_stream.h"

namespace vexlo::codec {

// The data bytes of `stream` if it was made from a WAVE image, else nothing.
// The bytes stay valid and unchanged while the stream lives, and reading
// them from any thread is safe.
[[nodiscard]] std::optional<std::span<const std::byte>> WaveImageData(IAVIStream* stream);

}  // namespace vexlo::codec
