// The packets of a packetised codec (Vorbis, Opus) that a film's declared
// length cannot hold: a hostile Matroska or Ogg file may hold hundreds of
// thousands of tiny packets behind a header that declares seconds, and each
// decodes to a block of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/film/film_demuxer.h"

namespace vexlo::film {

// The most packets a film of `declaredSeconds` can hold for the track's
// codec (packets_by_length::MostPackets); none for other codecs, or when
// the film declares no length. The pass over the packets stops after one
// more (ListPackets' mostPackets), so that a hostile file costs what its
// declared length allows, not what its packets would.
[[nodiscard]] std::optional<std::uint64_t> MostPacketsFor(const FilmTrack& track,
                                                          double declaredSeconds);

// Keeps at most MostPacketsFor's packets of the table, and says so in a
// note when it leaves some out: with their count, or, when the pass
// stopped early (the table's stoppedEarly), without one. The samples the
// film's last packet would drop at its end are no longer dropped: that
// packet is not kept.
void KeepPacketsTheLengthAllows(const FilmTrack& track, double declaredSeconds, PacketTable& table);

}  // namespace vexlo::film
