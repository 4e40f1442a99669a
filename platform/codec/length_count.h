// The passes that count a track's output frames before it is read, where its
// bytes alone do not tell: the durations FFmpeg's parser gives each frame
// (MPEG audio, AC-3, DTS; DTS and AC-3 of constant-size frames from the
// byte count alone), with where each frame starts so that pieces of the
// track can be decoded apart, or a decoding pass. Both look at the work
// monitor of the calling thread and stop when it is cancelled. It is for
// this room's .cpp files only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/avi/avifile.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/resampler.h"
#include "platform/codec/wave_format.h"

namespace vexlo::codec {

// Where each parsed frame starts in the source's data and how many source
// frames come before it. Usable only when every frame is where the parser
// says (its bytes checked against the source's) and all have one rate.
struct PacketIndex {
    bool usable = false;
    int rate = 0;  // the one rate of all packets, when usable
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> firstFrames;
};

// Sums the frame durations the parser reports, at the rates it finds, into
// `counter` (whose output rate is `outRate`), and fills `index`. Falls back
// to CountByDecoding (the index then unusable) when the parser gives a frame
// no duration. Fails with the decoder's and the source's errors, or as
// ConversionCancelled.
[[nodiscard]] HRESULT CountByParser(const SourceInput& input, const WaveFormatInfo& format,
                                    const DecoderChoice& choice, int outRate,
                                    OutputCounter& counter, PacketIndex& index);

// DTS or AC-3 whose frames all have the first frame's size, length and rate
// (a constant-rate DTS core, AC-3 at 48000 or 32000 Hz, as most films carry
// them): the frames follow from the source's byte count and the frame size,
// without a pass over the track. The headers of the second, the last and a
// spread of frames between are read to check it; a shift anywhere (a frame
// of another size, bytes lost) moves every frame after it and is seen at the
// last. True, with `counter` and `index` filled as CountByParser fills them,
// when the track is so; false, touching nothing, when a count by the parser
// is needed (another codec, another frame size anywhere, an extension
// substream, bytes that end inside a frame, a 14-bit or little-endian DTS
// stream, AC-3 at 44100 Hz, E-AC-3, a read that fails).
[[nodiscard]] bool CountConstantFrames(AVCodecID codec, const SourceInput& input, int outRate,
                                       OutputCounter& counter, PacketIndex& index);

// Adds every decoded frame's samples, at its rate, to `counter`. Fails as
// CountByParser does.
[[nodiscard]] HRESULT CountByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                                      const DecoderChoice& choice, OutputCounter& counter);

// A count of a track cut where its packets begin (Framing::Packets): from
// its first packets when each decodes to one frame of one size, else a
// decoding pass. Fills `index`: each packet's beginning and the frames decoded
// from the packets before it, so that pieces of the track can be decoded
// apart. The index is unusable when a frame cannot be told to its packet or
// the rate changes. Fails as CountByParser does.
[[nodiscard]] HRESULT CountPacketsByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                                             const DecoderChoice& choice, OutputCounter& counter,
                                             PacketIndex& index);

// CountPacketsByDecoding's two ways: `quick` decodes the first packets only
// and leaves the index unusable when they do not tell the rest.
[[nodiscard]] HRESULT CountPackets(const SourceInput& input, const WaveFormatInfo& format,
                                   const DecoderChoice& choice, OutputCounter& counter,
                                   PacketIndex& index, bool quick);

}  // namespace vexlo::codec
