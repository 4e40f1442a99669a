// What decodes the source: the FFmpeg decoder for a WAVE format record, how
// the source's bytes are cut into packets for it and how the output length
// is counted, and the checks on the source's and the target's formats.
//
// The decoder is named by FFmpeg's codec id, an enum that cannot be declared
// without its definition: this header includes libavcodec's codec id list
// (and nothing else of FFmpeg's). It is for this room's .cpp files only.
#pragma once

#include <cstddef>
#include <cstdint>  // before FFmpeg's headers, which need UINT64_C in C++
#include <span>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/base/wave_format_limits.h"
#include "platform/base/win_types.h"
#include "platform/codec/wave_format.h"

namespace vexlo::codec {

enum class Framing {
    SampleFrames,  // PCM-like: any whole number of sample frames is a packet
    Blocks,        // one nBlockAlign-sized block per packet (ADPCM, GSM)
    Parsed,        // self-delimiting frames, cut by FFmpeg's parser
    WholeRun,      // raw AAC: the whole run is one packet; the decoder finds the frames
    Packets,       // where the source says each packet begins (SourceInput::packetBegins)
};

enum class Counting {
    ByteCount,       // frames = bytes / frame bytes
    ParserDuration,  // the parser's duration of each frame
    Decoding,        // a decoding pass
};

struct DecoderChoice {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    Framing framing = Framing::SampleFrames;
    Counting counting = Counting::ByteCount;
    int packetUnitBytes = 1;  // a sample frame, or a block
    int bitsPerCodedSample = 0;
    std::span<const std::byte> extradata;
    // Channels the decoder itself mixes down to (0: it delivers the source's).
    int downmixChannels = 0;
    // Frames the decoder drops at the start of the track and at its end
    // (a film track's priming and padding, ReadTrackTiming).
    std::uint32_t skipStart = 0;
    std::uint32_t discardEnd = 0;
};

// Records "source audio format: `message`" and returns AVIERR_BADFORMAT.
HRESULT BadSourceFormat(const std::string& message);

// Records that no decoder handles `formatTag` and returns AVIERR_NOCOMPRESSOR.
HRESULT NoDecoder(WORD formatTag);

// The codec that libavformat's table of RIFF audio tags gives for a WAVE
// format tag; AV_CODEC_ID_NONE for a tag it does not know.
[[nodiscard]] AVCodecID CodecOfRiffTag(WORD formatTag);

// Picks the decoder and the framing for the format. The formats whose
// framing, extra bytes or checks need care are chosen by hand; any other
// tag by libavformat's table (CodecOfRiffTag). `firstBytes` are the
// first data bytes, which tell ADTS AAC from raw AAC. Where the source says
// where its packets begin (`packetBoundaries`), raw AAC is cut there instead
// of going to the decoder as one run; a record of our own
// (kWaveFormatOwnCodec) needs them. Fails with
// AVIERR_BADFORMAT for a record the decoder could not work from (bits,
// block align, missing AAC configuration), AVIERR_NOCOMPRESSOR for a format
// no decoder is chosen for.
HRESULT ChooseDecoder(const codec::WaveFormatInfo& format, std::span<const std::byte> firstBytes,
                      bool packetBoundaries, DecoderChoice& choice);

// ChooseDecoder's choice before the packet boundaries are taken into account.
HRESULT ChooseByFormat(const codec::WaveFormatInfo& format, std::span<const std::byte> firstBytes,
                       DecoderChoice& choice);

// The choice for converting to `target`. AC-3 asked for in stereo is mixed
// down by its decoder, before the inverse transforms, so that only two
// channels are transformed instead of all of them; the decoder's mix then
// takes the levels a mix after decoding uses (centre and surround at -3 dB,
// no LFE), not those the stream names, so both give the same result.
[[nodiscard]] DecoderChoice ForTarget(const DecoderChoice& choice,
                                      const codec::WaveFormatInfo& format,
                                      const WAVEFORMATEX& target);

// Checks the source's channel count and rate; AVIERR_BADFORMAT when out of range.
HRESULT ValidateSource(const codec::WaveFormatInfo& format);

// Checks that the target is 8- or 16-bit PCM with a sane channel count, rate
// and block align; AVIERR_BADFORMAT otherwise.
HRESULT ValidateTarget(const WAVEFORMATEX& target);

}  // namespace vexlo::codec
