// Opening libavcodec's decoder for the chosen format and the one loop that
// sends it packets and receives decoded frames.
#include "platform/codec/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/avi/avifile.h"

namespace vexlo::codec {
namespace {

// A decoder that keeps failing without taking input is broken, not the file.
constexpr int kMaxFailuresWithoutProgress = 1000;

}  // namespace

Decoder::Decoder(const SourceInput& input, const codec::WaveFormatInfo& format,
                 const DecoderChoice& choice)
    : input_(input), format_(format), choice_(choice) {}

HRESULT Decoder::Open() {
    const AVCodec* codec = avcodec_find_decoder(choice_.codecId);
    if (!codec) return NoDecoder(format_.formatTag);
    context_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    if (!context_ || !packet_) return OutOfMemory("a decoder");
    AVCodecContext& context = *context_;
    context.sample_rate = static_cast<int>(format_.samplesPerSec);
    context.block_align = format_.blockAlign;
    context.bits_per_coded_sample = choice_.bitsPerCodedSample;
    // An extensible record's channel mask names the channels in order;
    // without one (or with one that does not fit) the default layout for
    // the count stands, as a WAVE file without a mask implies.
    if (format_.channelMask != 0 &&
        std::popcount(format_.channelMask) == static_cast<int>(format_.channels))
        av_channel_layout_from_mask(&context.ch_layout, format_.channelMask);
    else av_channel_layout_default(&context.ch_layout, format_.channels);
    if (!choice_.extradata.empty()) {
        const std::size_t bytes = choice_.extradata.size();
        context.extradata = static_cast<uint8_t*>(av_mallocz(bytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context.extradata) return OutOfMemory("codec data");
        std::memcpy(context.extradata, choice_.extradata.data(), bytes);
        context.extradata_size = static_cast<int>(bytes);
    }
    if (const int code = avcodec_open2(context_.get(), codec, nullptr); code < 0)
        return FailFfmpeg(AVIERR_BADFORMAT, "avcodec_open2", code);
    packets_ = std::make_unique<PacketSource>(input_, choice_, context_.get());
    return packets_->Open();
}

HRESULT Decoder::Next(AVFrame* frame, bool& ended) {
    ended = false;
    int failuresWithoutProgress = 0;
    for (;;) {
        const int received = avcodec_receive_frame(context_.get(), frame);
        if (received == 0) {
            framesDecoded_ += frame->nb_samples;
            return AVIERR_OK;
        }
        if (received == AVERROR_EOF) {
            ended = true;
            return AVIERR_OK;
        }
        if (received != AVERROR(EAGAIN)) {
            if (received == AVERROR(ENOMEM) ||
                ++failuresWithoutProgress > kMaxFailuresWithoutProgress)
                return FailFfmpeg(AVIERR_INTERNAL, "avcodec_receive_frame", received);
            continue;  // a damaged packet: dropped
        }
        if (drainSent_)  // a drained decoder that asks for input is broken
            return FailFfmpeg(AVIERR_INTERNAL, "avcodec_receive_frame", received);

        bool noMorePackets = false;
        if (const HRESULT result = packets_->Next(packet_.get(), noMorePackets);
            result != AVIERR_OK)
            return result;
        const int sent =
            avcodec_send_packet(context_.get(), noMorePackets ? nullptr : packet_.get());
        av_packet_unref(packet_.get());
        if (noMorePackets) drainSent_ = true;
        failuresWithoutProgress = 0;
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (sent == AVERROR(ENOMEM) || noMorePackets)
                return FailFfmpeg(AVIERR_INTERNAL, "avcodec_send_packet", sent);
            // Otherwise a damaged packet: dropped.
        }
    }
}

}  // namespace vexlo::codec
