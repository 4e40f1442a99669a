// The film handler: the audio tracks of any film that libavformat demuxes
// (not AVI, which the AVI reader keeps), as streams of the AVI file
// services (OpenFilmAudioStreamFromSource in platform/avi/stream_factories.h)
// and as a listing for the command-line tool.
//
// A track's stream is made after one pass over the file that lists its
// packets; it then reads them as the AVI file stream reads chunks: every
// packet one sample and each packet's beginning said beside the bytes
// (AudioBytes::PacketBegins), or for PCM, whole sample frames of the PCM
// that WAVE stores (little-endian, 8 bits unsigned). Its format record is
// the one an AVI file would carry (film_format_record.h), with the track's
// timing after it: the silence before a track that starts after the film,
// and the priming and padding that the decoder drops. For PCM the silence
// is in the bytes.
#pragma once

#include <optional>

#include "platform/avi/byte_source.h"
#include "platform/base/platform_error.h"
#include "platform/film/film_demuxer.h"

namespace vexlo::film {

struct FilmInspection {
    std::optional<FilmLayout> layout;
    std::optional<PlatformError> failure;  // reason NotAnAviFile: no film either
};

// What the film holds, from its headers (no pass over its packets).
[[nodiscard]] FilmInspection InspectFilmFile(const char* path);
[[nodiscard]] FilmInspection InspectFilmSource(ByteSource& source);

}  // namespace vexlo::film
