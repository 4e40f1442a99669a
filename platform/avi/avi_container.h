// The structure of an AVI file as far as one of its audio streams is
// concerned, read once into a validated value (avi_track.h). Only headers and
// index chunks are read; the audio and video payloads are not touched.
#pragma once

#include <cstdint>

#include "platform/avi/avi_track.h"
#include "platform/avi/byte_source.h"

namespace vexlo {

// Reads the file's structure and its audio stream number `audioNumber`
// (0-based among the `strl` lists whose `strh` type is `auds`). Fails with
// AVIERR_BADFORMAT for a file that is no AVI file (under 12 bytes, not RIFF
// 'AVI ', no `hdrl`/`avih`: reason NotAnAviFile) or whose chosen audio format
// is missing or shorter than 14 bytes; AVIERR_NODATA when there is no audio
// stream (reason NoAudioTrack) or fewer than audioNumber + 1 (reason
// NoSuchTrack, the value the number of audio streams); AVIERR_FILEREAD when
// the source cannot deliver bytes it claims to hold (InputUnreadable).
// Damage listed in avi_tolerance.h is tolerated and described in the track's
// notes.
AviParseResult ParseAviAudioTrack(ByteSource& source, std::uint32_t audioNumber = 0);

}  // namespace vexlo
