// Converting streams for a reader that streams the result in bounded reads
// (the command-line tool), beside MakeConvertingStream of stream_factories.h,
// which the AVI file services hand out.
//
// Such a stream is the same stream, and delivers the same bytes for every
// read: only its limit on the size of the result differs. Through its
// byte-addressed reads (AudioBytes, platform/avi/audio_bytes.h) a result of
// more than 2 GiB can be read whole, and a source of more than 2 GiB (an AVI
// track read through its own AudioBytes) converted; its length in frames
// still fits a LONG.
#pragma once

#include <cstdint>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"

namespace vexlo {

// What MakeConvertingStream allows: the byte count of a WAVE file's reads.
constexpr std::uint64_t kMaxWaveResultBytes = 0x7FFFFFFF;

// MakeConvertingStream with results of up to `maxResultBytes` (and at most
// 2^31 - 1 frames). Fails as MakeConvertingStream does; a larger result
// fails with AVIERR_BADSIZE and ResultTooLargeError's detail.
[[nodiscard]] HRESULT MakeConvertingStreamUpTo(PAVISTREAM source, const WAVEFORMATEX& target,
                                               std::uint64_t maxResultBytes, PAVISTREAM* stream);

// The failure of a result of `frames` frames in `target` that is larger than
// `maxResultBytes`: how much of the track would fit with this request and
// which request would take it whole (category Unsupported, reason
// ResultTooLarge with the seconds that fit). Fewer bits help whatever the
// source: a compressed source is decoded straight to the requested bits, and
// a PCM first stage is never larger than the source.
[[nodiscard]] PlatformError ResultTooLargeError(std::int64_t frames, const WAVEFORMATEX& target,
                                                std::uint64_t maxResultBytes);

// How many passes over a track's bytes converting streams ran in this
// process to count its output frames (the ones a count kept from an earlier
// open of the same file's track spared are not counted): for tests.
[[nodiscard]] std::uint64_t LengthCountingPassesRun();

}  // namespace vexlo
