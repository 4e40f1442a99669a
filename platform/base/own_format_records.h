// Audio format records of this platform's own, for tracks of film
// containers (Matroska, MP4, MPEG-TS...) whose codec has no WAVE format tag,
// and the timing a film track adds to any record. Written by the film file
// handler (platform/film), read by the converting stream (platform/codec);
// docs/FORMAT-RECORDS.md describes the layout. Never written to a WAVE
// file: the output is always PCM.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/win_types.h"

namespace vexlo {

// wFormatTag of a record of our own ("Vx" stored): a codec named by FFmpeg's
// short codec name. Its extra bytes (cbSize of them): one byte N, the N bytes
// of the name ("opus", "eac3", "truehd", "alac", ...), then the codec's own
// configuration (FFmpeg's extradata) to the end of the extra bytes.
constexpr WORD kWaveFormatOwnCodec = 0x7856;
constexpr std::size_t kMaxOwnCodecNameBytes = 32;

// The timing of a film track, stored after a record's extra bytes (after 18
// + cbSize bytes; a record's own parsers read no further than cbSize): the
// four bytes "VXtm", then three little-endian 32-bit counts in the track's
// sample frames at its own rate: silence before the audio (the track starts
// later than the film), frames the decoder drops at the start (encoder
// delay, priming, pre-skip) and at the end (padding).
inline constexpr char kTimingMark[4] = {'V', 'X', 't', 'm'};
constexpr std::size_t kTimingBytes = 16;

// A film track's timing; each count is at most kMaxTimingFrames.
struct TrackTiming {
    std::uint32_t leadingSilence = 0;
    std::uint32_t skipStart = 0;
    std::uint32_t discardEnd = 0;
};

// About six minutes at 48 kHz: more than any delay or priming a muxer writes;
// a count beyond it is the file's damage and is cut to it.
constexpr std::uint32_t kMaxTimingFrames = 1u << 24;

}  // namespace vexlo
