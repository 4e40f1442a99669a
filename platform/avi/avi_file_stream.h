// An audio stream of an AVI file as an IAVIStream.
//
// Samples are counted as AVI counts them for audio: when the stream has a
// fixed sample size (PCM, ADPCM: normally nBlockAlign bytes) a sample is that
// many bytes and one read may start, span and end anywhere across chunks;
// otherwise (MP3, AC-3 and other variable-rate audio) every chunk is one
// sample, empty chunks included. The stream delivers what the file really
// holds, whatever the headers' counts say: the chunks' bytes end to end.
// Where every chunk is one sample, the stream also says where each chunk's
// packet begins (AudioBytes::PacketBegins, and beside the bytes that a read
// delivers into a global memory block), for formats whose packets cannot be
// found in their bytes (Vorbis).
//
// Positions: the first sample is Start() (the stream header's dwStart, cut
// so that Start() + Length() fits in a LONG); where a read may start is the
// rule of IAVIStream::Read. A track of more than 2^31 - 1 bytes or samples
// cannot be described by the 32-bit counts of the interface: Length() is then
// cut to fit and every Read, size query included, fails with AVIERR_BADSIZE.
// Such a track is still read whole by its byte-addressed reads (AudioBytes,
// audio_bytes.h), which every stream of this kind offers.
//
// The stream keeps the file open, read-only, until its last reference goes.
// Reads of the audio go to the file as chunk_reader.h plans them, into the
// caller's buffer; they report to the calling thread's work monitor and fail
// with AVIERR_USERABORT when it is cancelled.
#pragma once

#include <memory>

#include "platform/avi/avi_track.h"
#include "platform/avi/avifile.h"
#include "platform/avi/byte_source.h"

namespace vexlo {

// Audio stream number `audioNumber` (0-based among the audio streams) of the
// AVI file in `source`; the stream takes the source over. On failure *stream
// is null and the code is AVIERR_BADFORMAT, AVIERR_NODATA, AVIERR_FILEREAD or
// AVIERR_MEMORY, with the detail in the last platform error.
[[nodiscard]] HRESULT OpenAviAudioStreamFromSource(std::unique_ptr<ByteSource> source,
                                                   PAVISTREAM* stream,
                                                   std::uint32_t audioNumber = 0);

// A stream of the same kind over a track whose chunks another reader listed
// (a film's packets, platform/film): `track` must be valid for `source`
// (every chunk within it; sampleBytes 0 or the format's block). Its notes
// become platform warnings. Fails only with AVIERR_MEMORY.
[[nodiscard]] HRESULT MakeChunkedAudioStream(std::unique_ptr<ByteSource> source,
                                             AviAudioTrack track, PAVISTREAM* stream);

}  // namespace vexlo
