// The audio chunks as a walk of the `movi` lists finds them, chunk by chunk
// and into `LIST rec `, past missing pad bytes and garbage (rules 4, 5, 11
// and 14 of avi_tolerance.h); and the walk that recovers the chunks an
// interrupted recording wrote past the sizes it left (rule 15).
//
// For this room's .cpp files only (see avi_parse_context.h).
#pragma once

#include <optional>
#include <vector>

#include "platform/avi/avi_parse_context.h"

namespace vexlo::avi_parse {

// Every audio chunk of every movi list, in file order; chunks that overlap
// the one before are dropped and noted. Never fails: a list that ends in
// bytes that are no chunks gives the chunks before them.
[[nodiscard]] std::vector<AudioChunk> ChunksFromWalk(ParseContext& context,
                                                     const ChunkListings& listings);

// When the last movi list ends before the file does and movi chunks follow
// its end: the walk with that list taken on over them, up to the file's end
// or the first bytes that are no movi chunk, and one note that says how many
// were recovered (it replaces the note on that list's size). Nothing, and no
// note, when the list ends with the file or nothing recoverable follows it.
[[nodiscard]] std::optional<std::vector<AudioChunk>> ChunksOfInterruptedRecording(
    ParseContext& context, const ChunkListings& listings);

}  // namespace vexlo::avi_parse
