// The three Vorbis headers a Vorbis track in AVI carries in its format's
// extra bytes, xiph-laced (a count less one, the sizes of all but the last
// in runs of 255, then the packets): identification (type 1), comment (type
// 3) and setup (type 5), each beginning with its type and "vorbis".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vexlo::codec {

// What is wrong with the headers in `extradata`, naming the header ("the
// Vorbis identification header ..."), or none when the lacing, each header's
// type and tag, and the identification header's fields that the decoder
// needs (channels and rate not 0, block sizes of 64 to 8192 in order, the
// framing bit) are sound. The setup header's codebooks are left to the
// decoder.
[[nodiscard]] std::optional<std::string> VorbisHeaderDamage(std::span<const std::byte> extradata);

}  // namespace vexlo::codec
