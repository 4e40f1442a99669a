// The audio chunks as the OpenDML indexes list them: the audio stream's
// super index (`indx` in its `strl`) and the standard indexes (`ix##`) that
// it names, nested at most kMaxIndexNesting deep and each index chunk read
// once (rules 9, 12 and 14 of avi_tolerance.h).
//
// For this room's .cpp files only (see avi_parse_context.h).
#pragma once

#include <optional>
#include <vector>

#include "platform/avi/avi_parse_context.h"

namespace vexlo::avi_parse {

// The chunks in stream order; nothing when the stream has no `indx` or its
// index is unusable, and then the reason is among the context's notes.
[[nodiscard]] std::optional<std::vector<AudioChunk>> ChunksFromOpenDml(
    ParseContext& context, const ChunkListings& listings);

}  // namespace vexlo::avi_parse
