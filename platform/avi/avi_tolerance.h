// What the AVI reader does with a damaged or oddly written file. Every rule
// that lets a file through although it breaks the format is here, in one
// place, and each one has a case in tests/avi/avi_damage_test.cpp.
//
// Framing
//  1. A RIFF or `movi` size of 0, under 4, 0xFFFFFFFF or past its parent's
//     end means "up to the parent's end" (the file's end for a RIFF).
//  2. A child that runs past its parent is cut at the parent's end. An audio
//     chunk cut that way (a file cut off in the middle) yields the bytes
//     present.
//  3. Chunks found at the top level after a RIFF 'AVI ' whose size ended too
//     early (`LIST hdrl`, `LIST movi`, `idx1`) are taken as its own.
//  4. Inside `movi`, an odd-sized chunk normally has a pad byte; when no
//     plausible chunk header follows the pad but one starts a byte earlier,
//     the writer left the pad out and the walk goes on from there.
//  5. Garbage inside `movi` is skipped by scanning for the next plausible
//     chunk header, up to kResyncScanBytes; beyond that the walk stops.
//
// Stream headers
//  6. At most kMaxStreams `strl` lists count (stream ids are two digits);
//     a `strl` without a `strh` of at least kAudioStreamHeaderBytes is
//     skipped, its number stays taken.
//  7. A `strf` whose cbSize claims more than the bytes after it is delivered
//     with cbSize cut to the bytes present; bytes after 18 + cbSize are kept.
//  8. Bytes per sample: nBlockAlign overrides a different dwSampleSize for
//     PCM, float, A-law, mu-law and ADPCM (a partial block at the end is
//     dropped). Framed formats (MPEG audio, MP3, AAC, AC-3, DTS) with a
//     dwSampleSize above 1 (MP3 with 1152 or 576, AAC with 1024, AC-3 with
//     3840 = nBlockAlign) count one chunk per sample, so that every byte of
//     the track is delivered; byte-based ones (dwSampleSize 1) and unknown
//     tags keep dwSampleSize. Formats whose packets only their chunks
//     delimit (Vorbis, by its real tag: an extensible record's SubFormat)
//     count one chunk per sample whatever dwSampleSize says: a packet's
//     bounds are those of its chunk, and the stream says where each begins.
//
// Where the audio chunks are listed (the first usable source wins)
//  9. The OpenDML super index (`indx`) with its `ix##` standard indexes;
//     nested at most kMaxIndexNesting levels, each index chunk visited once.
// 10. `idx1`, only when the file is one RIFF (it never covers RIFF 'AVIX'
//     parts); its offsets are movi-relative or absolute, decided once.
// 11. A walk of every `movi` list, descending into `LIST rec `.
// 12. An index is unusable, and the next source is used, when: its header is
//     malformed or not of this stream, a standard index's base offset is at
//     or past the file's end, an entry of this stream starts at or past the
//     file's end, a spot check (kIndexSpotChecks entries spread over the
//     list) does not find this stream's chunk header with the listed size
//     where the entry points, its chunks add up to more bytes than the file
//     holds (entries listing the same bytes again), it lists no chunk of
//     the stream at all, or (idx1) the file ends inside it.
//     Entries of other streams, `rec ` entries and unknown ids are skipped.
// 13. A chunk that ends past the file's end is cut to the bytes present.
//
// Hostile layouts (no byte range counts twice, every walk moves forward)
// 14. A walk that takes a `movi` list up to its parent's end (rule 1) goes on
//     after that list, that is at the parent's end, and a `movi` list that
//     starts inside one already taken is not taken again. The audio chunks
//     of a stream must follow each other without overlap: an index entry
//     that points at or before the end of the chunk listed before it makes
//     the index unusable (rule 12); in a walk, such a chunk is dropped.
//
// Interrupted recordings
// 15. When the last `movi` list ends before the file does (a writer
//     stopped before it fixed the sizes: RIFF and `movi` sizes from the
//     start or the last update), the walk of that list goes on past its end
//     while movi chunks follow there (`##xx` stream chunks, `ix##`, `JUNK`,
//     `LIST rec `; a missing pad as in rule 4), up to the file's end or the
//     first bytes that are none (no resync there). When it finds any, it
//     lists the audio chunks and one warning says so: before any index when
//     no idx1 follows the list (the indexes were written before the rest);
//     when one does (written after the chunks), only when no index is
//     usable, in place of the walk of rule 11. The walk still moves forward
//     only (rule 14).
//
// Packets beyond the film's length
// 16. A track whose packets only their chunks delimit (Vorbis) keeps at
//     most as many chunks as the film's declared length allows: each
//     packet after the first adds at least half the smallest block (32
//     samples), so a film of T seconds at R Hz holds at most
//     (2 T + 10 s) x R / 32 + 1 packets (packets_by_length::MostPackets,
//     which the film handler uses too), and never fewer than 2 x the track's dwLength
//     (for a writer that counts packets there). T is the longest of avih's
//     frames and every stream's strh length; with none of them, no limit.
//     The chunks after the limit are left out, and a note says so.
#pragma once

#include <cstdint>

#include "platform/base/win_types.h"

namespace vexlo::avi_tolerance {

constexpr std::uint32_t kMaxStreams = 100;
constexpr std::uint64_t kAudioStreamHeaderBytes = 48;              // strh up to dwSampleSize
constexpr std::uint64_t kMainHeaderBytes = 56;                     // avih
constexpr std::uint64_t kMinStreamFormatBytes = kWaveFormatBytes;  // WAVEFORMAT
constexpr std::uint64_t kMaxStreamFormatBytes =
    1 << 20;  // a strf chunk; no audio format comes near this
constexpr std::uint64_t kResyncScanBytes = 16 << 20;
constexpr int kMaxIndexNesting = 2;  // a super index and the standard indexes it lists
constexpr int kIndexSpotChecks = 8;
constexpr int kMaxRecNesting = 2;  // `LIST rec ` inside `movi`, and one more level

}  // namespace vexlo::avi_tolerance
