// The packets of a packetised codec (Vorbis, Opus) that a film's declared
// length cannot hold: a hostile Matroska or Ogg file may hold hundreds of
// thousands of tiny packets behind a header that declares seconds, and each
// decodes to a block of its own.
#pragma once

#include "platform/film/film_demuxer.h"

namespace vexlo::film {

// Keeps at most as many of the table's packets as a film of `declaredSeconds`
// can hold for the track's codec (packets_by_length::MostPackets), and says
// so in a note when it leaves some out. Other codecs, and a film that
// declares no length, are left as they are.
void KeepPacketsTheLengthAllows(const FilmTrack& track, double declaredSeconds, PacketTable& table);

}  // namespace vexlo::film
