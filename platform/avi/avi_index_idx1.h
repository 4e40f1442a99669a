// The audio chunks as the AVI 1.0 index (`idx1`) lists them. Its offsets
// count from the first `movi` list or from the file's start, decided once
// on the first entry of a real stream (rules 10, 12 and 14 of
// avi_tolerance.h). It covers only a file of one RIFF part.
//
// For this room's .cpp files only (see avi_parse_context.h).
#pragma once

#include <optional>
#include <vector>

#include "platform/avi/avi_parse_context.h"

namespace vexlo::avi_parse {

// The chunks in stream order; nothing when the file has no idx1 (or no
// `movi` list for it to count from) or when the index is unusable, and then
// the reason is among the context's notes.
[[nodiscard]] std::optional<std::vector<AudioChunk>> ChunksFromIdx1(ParseContext& context,
                                                                    const ChunkListings& listings);

}  // namespace vexlo::avi_parse
