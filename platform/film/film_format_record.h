// The format record of a film's audio track: the WAVEFORMATEX (or
// WAVEFORMATEXTENSIBLE) that the codec would have in an AVI file, from
// libavformat's table of RIFF tags, with the codec's configuration as its
// extra bytes; PCM as the little-endian PCM of a WAVE file; and for a codec
// with no RIFF tag (Opus, E-AC-3, TrueHD, ALAC...) a record of our own
// (platform/base/own_format_records.h, docs/FORMAT-RECORDS.md).
#pragma once

#include "platform/film/film_demuxer.h"

struct AVCodecParameters;

namespace vexlo::film {

// Fills track.format and the PCM fields from the codec parameters, or
// track.unsupported with the reason there is no record.
void BuildFormatRecord(const AVCodecParameters& parameters, FilmTrack& track);

// The record with the track's timing after its extra bytes, when there is any.
void AppendTiming(std::vector<std::byte>& format, const TrackTiming& timing);

}  // namespace vexlo::film
