// The decoder and its one loop: libavcodec fed with the packets cut from the
// source's bytes, giving decoded frames until it is drained.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/wave_format.h"

namespace vexlo::codec {

class Decoder {
public:
    Decoder(const SourceInput& input, const codec::WaveFormatInfo& format,
            const DecoderChoice& choice);

    // Opens the decoder; fails with AVIERR_NOCOMPRESSOR when FFmpeg has none,
    // AVIERR_BADFORMAT when it refuses the format's parameters.
    HRESULT Open();

    [[nodiscard]] AVCodecContext* Context() const { return context_.get(); }
    [[nodiscard]] PacketSource& Packets() { return *packets_; }
    [[nodiscard]] std::int64_t FramesDecoded() const { return framesDecoded_; }

    // The next decoded frame, or `ended` once the decoder is drained. A
    // packet the decoder rejects as damaged is dropped, as a player would.
    // Fails with the packet source's errors, or AVIERR_INTERNAL (AVIERR_MEMORY
    // when out of memory) when the decoder breaks down.
    HRESULT Next(AVFrame* frame, bool& ended);

private:
    SourceInput input_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    CodecContextPtr context_;
    PacketPtr packet_;
    std::unique_ptr<PacketSource> packets_;
    bool drainSent_ = false;
    std::int64_t framesDecoded_ = 0;
};

}  // namespace vexlo::codec
