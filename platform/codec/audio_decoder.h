// The decoder and its one loop: libavcodec fed with the packets cut from the
// source's bytes, giving decoded frames until it is drained.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
    //
    // Vorbis keeps nothing from one packet to the next but the block the last
    // packet decoded, so a packet after an identical one decodes exactly as
    // that one did and leaves the decoder as it was. In a run of identical
    // short packets (a stream's digital silence; a hostile file of millions
    // of one-byte packets) every packet after the second gets the second's
    // frame again, without being decoded. The first such frames are decoded
    // all the same and compared, and a decoder whose frames differ is never
    // spared again.
    HRESULT Next(AVFrame* frame, bool& ended);

    // The frames given again without decoding (for tests).
    [[nodiscard]] std::int64_t SparedPackets() const { return sparedPackets_; }

private:
    // Whether `packet` may be answered with the frame of the packet before:
    // the same bytes as the last two sent, whose second gave a frame.
    [[nodiscard]] bool RepeatsTheLast(const AVPacket& packet) const;
    // What was sent: the run of identical packets it continues or begins.
    void NoteSent(const AVPacket& packet, bool accepted);
    // A frame received: kept as the one a repeat gets, and compared with it
    // while repeats are checked.
    void NoteReceived(const AVFrame& frame);

    SourceInput input_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    CodecContextPtr context_;
    PacketPtr packet_;
    std::unique_ptr<PacketSource> packets_;
    bool drainSent_ = false;
    std::int64_t framesDecoded_ = 0;
    // Repeats of a packet, where the codec allows sparing them.
    bool mayspare_ = false;
    std::vector<uint8_t> lastPacket_;
    int identicalRun_ = 0;  // packets sent in a row with the bytes of lastPacket_
    FramePtr repeatFrame_;  // the frame of the last of them, from the second on
    bool checkingRepeat_ = false;
    int repeatChecksLeft_ = 0;
    std::int64_t sparedPackets_ = 0;
};

}  // namespace vexlo::codec
