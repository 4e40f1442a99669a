// Opening libavcodec's decoder for the chosen format and the one loop that
// sends it packets and receives decoded frames.
#include "platform/codec/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/avi/avifile.h"
#include "platform/codec/crc16.h"
#include "platform/codec/vorbis_headers.h"

namespace vexlo::codec {
namespace {

// A decoder that keeps failing without taking input is broken, not the file.
constexpr int kMaxFailuresWithoutProgress = 1000;
// Repeats of packets up to this size are spared: a run of larger identical
// packets is no silence, and comparing them would cost what it saves.
constexpr int kSparedPacketBytes = 64;
// The repeats decoded all the same and compared before the rest are spared.
constexpr int kCheckedRepeats = 4;

bool SameSamples(const AVFrame& a, const AVFrame& b) {
    if (a.nb_samples != b.nb_samples || a.format != b.format ||
        a.ch_layout.nb_channels != b.ch_layout.nb_channels || a.sample_rate != b.sample_rate)
        return false;
    const int channels = a.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(a.format));
    const int planes = planar ? channels : 1;
    const int planeBytes = av_samples_get_buffer_size(nullptr, planar ? 1 : channels, a.nb_samples,
                                                      static_cast<AVSampleFormat>(a.format), 1);
    if (planeBytes < 0) return false;
    for (int plane = 0; plane < planes; ++plane) {
        if (std::memcmp(a.extended_data[plane], b.extended_data[plane],
                        static_cast<std::size_t>(planeBytes)) != 0)
            return false;
    }
    return true;
}

// AC-3 frame header: sync word, CRC, rate and size (5 bytes), then the bit
// stream information: bsid (5 bits), bsmod (3) and acmod (3) from bit 40 on,
// followed by the centre mix level (2 bits, where there is a centre with
// left and right) and the surround mix level (2 bits, where there are
// surrounds). Code 0 of either is -3 dB. A bsid above 10 is E-AC-3, laid
// out otherwise.
constexpr int kAc3AcmodBit = 48;
constexpr int kAc3MaxBsid = 10;
constexpr int kAc3HeaderBytes = 8;

void ClearBits(uint8_t* data, int firstBit, int count) {
    for (int bit = firstBit; bit < firstBit + count; ++bit)
        data[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
}

// Sets the frame's centre and surround mix levels to -3 dB, the levels of a
// mix after decoding. A frame whose CRC is wrong (damaged, or cut short) is
// left as it is: its header cannot be trusted to say where the levels are.
// The frame's CRC words
// are not made right again: libavcodec's AC-3 decoder looks at them only
// when asked to (err_detect crccheck), which this one is not, so a second
// pass over every frame would change nothing it delivers.
void UseDefaultMixLevels(AVPacket& packet) {
    if (packet.size < kAc3HeaderBytes || packet.data[0] != 0x0B || packet.data[1] != 0x77) return;
    if ((packet.data[5] >> 3) > kAc3MaxBsid) return;
    const auto size = static_cast<std::size_t>(packet.size);
    if (Crc16(0, packet.data + 2, size - 2) != 0) return;
    if (av_packet_make_writable(&packet) < 0) return;
    uint8_t* frame = packet.data;
    const int acmod = frame[6] >> 5;
    int bit = kAc3AcmodBit + 3;
    if ((acmod & 1) && acmod != 1) {
        ClearBits(frame, bit, 2);
        bit += 2;
    }
    if (acmod & 4) ClearBits(frame, bit, 2);
}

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
    // Packet timestamps count the track's frames: the samples a skip drops
    // from the front of a frame move its timestamp by as many.
    context.pkt_timebase = AVRational{1, static_cast<int>(format_.samplesPerSec)};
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
    AVDictionary* options = nullptr;
    if (choice_.downmixChannels == 2) av_dict_set(&options, "downmix", "stereo", 0);
    const int opened = avcodec_open2(context_.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0 && choice_.codecId == AV_CODEC_ID_VORBIS && opened != AVERROR(ENOMEM)) {
        // The decoder reads the identification and the setup header when it
        // opens: what it refuses is damage in the file, not a fault of ours.
        const auto damage = VorbisHeaderDamage(choice_.extradata);
        return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                    damage ? *damage
                           : "the Vorbis setup header is damaged (the decoder refused it: " +
                                 AvErrorText(opened) + ")");
    }
    if (opened < 0) return FailFfmpeg(AVIERR_BADFORMAT, "avcodec_open2", opened);
    packets_ = std::make_unique<PacketSource>(input_, choice_, context_.get());
    mayspare_ = choice_.codecId == AV_CODEC_ID_VORBIS;
    repeatChecksLeft_ = kCheckedRepeats;
    if (mayspare_) {
        repeatFrame_.reset(av_frame_alloc());
        if (!repeatFrame_) return OutOfMemory("a frame");
    }
    return packets_->Open();
}

bool Decoder::RepeatsTheLast(const AVPacket& packet) const {
    // A frame placed by its timestamp is never given twice.
    return mayspare_ && identicalRun_ >= 2 && repeatFrame_->nb_samples > 0 &&
           repeatFrame_->pts == AV_NOPTS_VALUE &&
           packet.size == static_cast<int>(lastPacket_.size()) &&
           std::memcmp(packet.data, lastPacket_.data(), lastPacket_.size()) == 0;
}

void Decoder::NoteSent(const AVPacket& packet, bool accepted) {
    if (!mayspare_) return;
    const bool same = packet.size == static_cast<int>(lastPacket_.size()) &&
                      std::memcmp(packet.data, lastPacket_.data(), lastPacket_.size()) == 0;
    // A packet the decoder refused, or one too large to be spared, ends the run.
    if (!accepted || packet.size > kSparedPacketBytes) {
        lastPacket_.clear();
        identicalRun_ = 0;
    } else if (same && identicalRun_ > 0) {
        ++identicalRun_;
    } else {
        lastPacket_.assign(packet.data, packet.data + packet.size);
        identicalRun_ = 1;
    }
    if (identicalRun_ < 2) av_frame_unref(repeatFrame_.get());
}

void Decoder::NoteReceived(const AVFrame& frame) {
    if (!mayspare_) return;
    if (checkingRepeat_) {
        checkingRepeat_ = false;
        if (SameSamples(frame, *repeatFrame_)) {
            --repeatChecksLeft_;
        } else {
            mayspare_ = false;  // this decoder's frames depend on more than the last packet
            return;
        }
    }
    av_frame_unref(repeatFrame_.get());
    if (identicalRun_ >= 2 && av_frame_ref(repeatFrame_.get(), &frame) < 0) identicalRun_ = 0;
}

HRESULT Decoder::Next(AVFrame* frame, bool& ended) {
    ended = false;
    int failuresWithoutProgress = 0;
    for (;;) {
        const int received = avcodec_receive_frame(context_.get(), frame);
        if (received == 0) {
            NoteReceived(*frame);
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
        if (!noMorePackets && choice_.downmixChannels > 0) UseDefaultMixLevels(*packet_);
        if (!noMorePackets && RepeatsTheLast(*packet_)) {
            if (repeatChecksLeft_ > 0) {
                checkingRepeat_ = true;  // decoded, and compared when it comes
            } else {
                av_packet_unref(packet_.get());
                ++identicalRun_;
                ++sparedPackets_;
                av_frame_unref(frame);
                if (const int code = av_frame_ref(frame, repeatFrame_.get()); code < 0)
                    return FailFfmpeg(AVIERR_MEMORY, "av_frame_ref", code);
                framesDecoded_ += frame->nb_samples;
                return AVIERR_OK;
            }
        }
        const int sent =
            avcodec_send_packet(context_.get(), noMorePackets ? nullptr : packet_.get());
        if (!noMorePackets) NoteSent(*packet_, sent >= 0 || sent == AVERROR(EAGAIN));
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
