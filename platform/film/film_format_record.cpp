/*
 * Turns libavformat's codec parameters into the bytes of a WAVE format record, or into the reason
 * there is none. BuildFormatRecord tries three forms in order: plain PCM, a codec whose RIFF tag
 * leads back to it, and an own record that carries the codec's name. Each form works out its extra
 * bytes first and hands them to Record, which lays them behind the fixed header. AppendTiming
 * comes afterwards, on a finished record.
 */
#include "platform/film/film_format_record.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <string>

#include "platform/base/byte_writer.h"
#include "platform/base/wave_format_limits.h"
#include "platform/base/wave_format_tags.h"

namespace vexlo::film {
namespace {

// A standard SubFormat GUID's last 14 bytes, after its two-byte tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// PlainPcm fills this by position, so the order of the fields matters: {4, true, false, true} is a
// 32-bit big-endian float.
struct PcmShape {
    int sampleBytes = 0;
    bool bigEndian = false;
    bool signed8 = false;
    bool isFloat = false;
};

// The PCM codecs whose packets are plain interleaved samples.
bool PlainPcm(AVCodecID id, PcmShape& shape) {
    switch (id) {
        case AV_CODEC_ID_PCM_U8:
            shape = {1, false, false, false};
            return true;
        case AV_CODEC_ID_PCM_S8:
            shape = {1, false, true, false};
            return true;
        case AV_CODEC_ID_PCM_S16LE:
            shape = {2, false, false, false};
            return true;
        case AV_CODEC_ID_PCM_S16BE:
            shape = {2, true, false, false};
            return true;
        case AV_CODEC_ID_PCM_S24LE:
            shape = {3, false, false, false};
            return true;
        case AV_CODEC_ID_PCM_S24BE:
            shape = {3, true, false, false};
            return true;
        case AV_CODEC_ID_PCM_S32LE:
            shape = {4, false, false, false};
            return true;
        case AV_CODEC_ID_PCM_S32BE:
            shape = {4, true, false, false};
            return true;
        case AV_CODEC_ID_PCM_F32LE:
            shape = {4, false, false, true};
            return true;
        case AV_CODEC_ID_PCM_F32BE:
            shape = {4, true, false, true};
            return true;
        case AV_CODEC_ID_PCM_F64LE:
            shape = {8, false, false, true};
            return true;
        case AV_CODEC_ID_PCM_F64BE:
            shape = {8, true, false, true};
            return true;
        // The shape stays as it was, and BuildFormatRecord goes on to the tag lookup; A-law, for
        // one, takes this way.
        default:
            return false;
    }
}

// The 18-byte header and `extra`, with the extensible part first when asked.
std::vector<std::byte> Record(WORD tag, const AVCodecParameters& p, WORD blockAlign,
                              DWORD bytesPerSecond, WORD bits,
                              const std::vector<std::byte>& extra) {
    // The field at 16 counts the extra bytes alone, in 16 bits, so callers must keep `extra`
    // within 65535 bytes.
    std::vector<std::byte> record(kWaveFormatExBytes + extra.size());
    ByteWriter writer(record);
    (void)writer.u16At(0, tag);
    (void)writer.u16At(2, static_cast<std::uint16_t>(p.ch_layout.nb_channels));
    (void)writer.u32At(4, static_cast<std::uint32_t>(p.sample_rate));
    (void)writer.u32At(8, bytesPerSecond);
    (void)writer.u16At(12, blockAlign);
    (void)writer.u16At(14, bits);
    (void)writer.u16At(16, static_cast<std::uint16_t>(extra.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!extra.empty()) std::memcpy(record.data() + kWaveFormatExBytes, extra.data(), extra.size());
    return record;
}

// The 22 bytes are the valid bits (2), the speaker mask (4) and the SubFormat GUID (16), whose
// first two bytes are the tag.
std::vector<std::byte> ExtensibleExtra(WORD validBits, DWORD channelMask, WORD subFormat) {
    std::vector<std::byte> extra(22);
    ByteWriter writer(extra);
    (void)writer.u16At(0, validBits);
    (void)writer.u32At(2, channelMask);
    (void)writer.u16At(6, subFormat);
    std::memcpy(extra.data() + 8, kSubFormatTail, sizeof kSubFormatTail);
    return extra;
}

// Only a native-order layout has its channels as a mask; for the others 0 assigns no speakers.
// FFmpeg's lowest 18 channel bits match the WAVE ones, so a 5.1 mask of 0x60F passes unchanged,
// while higher channels lose their bit.
DWORD ChannelMask(const AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) return 0;
    return static_cast<DWORD>(layout.u.mask & 0x3FFFF);  // the WAVE speaker positions
}

std::vector<std::byte> Extradata(const AVCodecParameters& p) {
    if (!p.extradata || p.extradata_size <= 0) return {};
    const auto* bytes = reinterpret_cast<const std::byte*>(p.extradata);
    return {bytes, bytes + p.extradata_size};
}

}  // namespace

// track.codec must be filled before the call, as one of the failure texts quotes it. Each failing
// return leaves track.format untouched.
void BuildFormatRecord(const AVCodecParameters& p, FilmTrack& track) {
    const int channels = p.ch_layout.nb_channels;
    if (channels <= 0 || channels > static_cast<int>(kMaxChannels) || p.sample_rate <= 0) {
        track.unsupported = "the track names " + std::to_string(channels) + " channels at " +
                            std::to_string(p.sample_rate) + " Hz";
        return;
    }
    PcmShape pcm;
    if (PlainPcm(p.codec_id, pcm)) {
        // 24-bit stereo at 48000 Hz gives a block of 6 bytes, 24 bits and 288000 bytes a second.
        const auto blockAlign = static_cast<WORD>(pcm.sampleBytes * channels);
        const auto bits = static_cast<WORD>(pcm.sampleBytes * 8);
        const DWORD rate = static_cast<DWORD>(blockAlign) * static_cast<DWORD>(p.sample_rate);
        const WORD tag = pcm.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
        // WAVE wants the extensible record beyond two channels or 16 bits.
        if (channels > 2 || pcm.sampleBytes > 2) {
            // Samples of 20 bits held in 24 are written as 24 bits with 20 valid. A raw width that
            // is absent or wider than the sample falls back to the full width.
            const auto valid = static_cast<WORD>(
                p.bits_per_raw_sample > 0 && p.bits_per_raw_sample <= bits ? p.bits_per_raw_sample
                                                                           : bits);
            track.format = Record(kWaveFormatExtensible, p, blockAlign, rate, bits,
                                  ExtensibleExtra(valid, ChannelMask(p.ch_layout), tag));
        } else {
            // Only mono or stereo integers of 8 or 16 bits get here, since floats have at least 4
            // bytes; the tag is therefore plain PCM.
            track.format = Record(tag, p, blockAlign, rate, bits, {});
        }
        // The record describes the PCM as delivered; these fields describe the container's
        // samples, so that the reader of the packets knows what to convert.
        track.pcmSampleBytes = pcm.sampleBytes;
        track.pcmBigEndian = pcm.bigEndian;
        track.pcmSigned8 = pcm.signed8;
        return;
    }
    const std::vector<std::byte> config = Extradata(p);
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    // The result is 0 when the table has no entry. Such a codec, like one whose tag leads back to
    // another codec, goes on to the own record below.
    const unsigned tag = av_codec_get_tag(tables, p.codec_id);
    // A size that does not fit the 16-bit field becomes 0 (unknown) rather than a wrong number:
    // 65540 would be cut to 4.
    const auto blockAlign =
        static_cast<WORD>(p.block_align > 0 && p.block_align <= 0xFFFF ? p.block_align : 0);
    // From bits to bytes: 128000 bits a second are written as 16000.
    const auto bytesPerSecond = static_cast<DWORD>(p.bit_rate > 0 ? p.bit_rate / 8 : 0);
    const auto bits = static_cast<WORD>(
        p.bits_per_coded_sample > 0 && p.bits_per_coded_sample <= 64 ? p.bits_per_coded_sample : 0);
    // A tag that names this codec and no other, as an AVI file would carry it.
    if (tag != 0 && tag < 0xFFFF && tag != kWaveFormatExtensible && tag != kWaveFormatPcm &&
        av_codec_get_id(tables, tag) == p.codec_id) {
        if (config.size() > 0xFFFF) {
            track.unsupported = "the codec's configuration is too large for a format record";
            return;
        }
        track.format = Record(static_cast<WORD>(tag), p, blockAlign, bytesPerSecond, bits, config);
        return;
    }
    // The own record identifies the codec by FFmpeg's name alone, so it is made only where this
    // FFmpeg has a decoder. The tagged codecs above are not tested for one.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(p.codec_id);
    if (!descriptor || !avcodec_find_decoder(p.codec_id)) {
        track.unsupported = "no decoder for " + track.codec;
        return;
    }
    const std::string name = descriptor->name;
    // The sum is the whole extra part: a length byte, the name and the configuration. "opus" with
    // 19 bytes of configuration makes 24.
    if (name.size() > kMaxOwnCodecNameBytes || 1 + name.size() + config.size() > 0xFFFF) {
        track.unsupported = "the codec's configuration is too large for a format record";
        return;
    }
    std::vector<std::byte> extra;
    // The length byte in front lets a reader find where the name ends and the configuration
    // begins.
    extra.push_back(static_cast<std::byte>(name.size()));
    for (const char c : name) extra.push_back(static_cast<std::byte>(c));
    extra.insert(extra.end(), config.begin(), config.end());
    track.format = Record(kWaveFormatOwnCodec, p, blockAlign, bytesPerSecond, bits, extra);
}

// The size field at 16 is left alone, so the timing lies beyond the extra bytes it counts. Call
// this once for a record: a second call would add a second block.
void AppendTiming(std::vector<std::byte>& format, const TrackTiming& timing) {
    if (timing.leadingSilence == 0 && timing.skipStart == 0 && timing.discardEnd == 0) return;
    // Resizing may move the buffer, so the place is kept as an offset and the pointers are taken
    // afterwards. The writer's offsets count from the block's start: behind a bare 18-byte header
    // the leading silence lies at 22.
    const std::size_t at = format.size();
    format.resize(at + kTimingBytes);
    std::memcpy(format.data() + at, kTimingMark, sizeof kTimingMark);
    ByteWriter writer({format.data() + at, kTimingBytes});
    (void)writer.u32At(4, timing.leadingSilence);
    (void)writer.u32At(8, timing.skipStart);
    (void)writer.u32At(12, timing.discardEnd);
}

}  // namespace vexlo::film
