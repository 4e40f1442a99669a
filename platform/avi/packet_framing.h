// How the bytes of a track travel from the AVI file stream to the
// converting stream when its packets cannot be found in the bytes alone.
//
// In AVI each chunk of a compressed audio track holds one packet. Most
// formats can be cut into packets again from their joined bytes: PCM and
// ADPCM by their block, MPEG audio, AC-3, DTS and FLAC by their frame
// headers. Their tracks are delivered as the chunks' bytes end to end, and
// nothing here touches them. Vorbis packets carry neither a sync word nor a
// length, so joined they cannot be told apart. A track of such a format is
// delivered as packets: each chunk that holds bytes comes behind a 4-byte
// little-endian count of them, and an empty chunk delivers nothing (it is
// still one sample of the stream, as every chunk is).
//
// The framing is this platform's own. The AVI file stream's byte counts,
// its byte-addressed reads and so a stage image's data all hold it
// (chunk_reader.h delivers it), and only the converting stream's packet
// cutter (platform/codec/packet_source.h) takes it apart again, when the
// format says that the track travels so.
#pragma once

#include <cstdint>

#include "platform/base/wave_format_tags.h"
#include "platform/base/win_types.h"

namespace vexlo {

// The size of the count in front of each packet.
inline constexpr std::uint32_t kPacketLengthBytes = 4;

// Whether a track of this format travels as packets. `formatTag` is the
// real format: an extensible record's SubFormat tag.
[[nodiscard]] constexpr bool DeliveredAsPackets(WORD formatTag) {
    return formatTag == kWaveFormatVorbis;
}

// The bytes that a chunk of `chunkBytes` delivers: its own, and the count
// in front of them when the track travels as packets and the chunk is not
// empty.
[[nodiscard]] constexpr std::uint64_t DeliveredChunkBytes(std::uint32_t chunkBytes,
                                                          bool asPackets) {
    return chunkBytes + (asPackets && chunkBytes > 0 ? kPacketLengthBytes : 0);
}

}  // namespace vexlo
