// Choosing the FFmpeg decoder and its parameters from the source's format
// record, and checking the source's and the target's formats.
#include "platform/codec/decoder_choice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <string>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/codec/codec_name.h"

namespace vexlo::codec {

HRESULT BadSourceFormat(const std::string& message) {
    return Fail(AVIERR_BADFORMAT, ErrorCategory::Format, "source audio format: " + message);
}

HRESULT NoDecoder(WORD formatTag) {
    char text[96];
    std::snprintf(text, sizeof text, "no decoder for audio format tag 0x%04X", formatTag);
    SetLastPlatformError(
        PlatformError{ErrorCategory::Unsupported, std::nullopt, text, ErrorReason::NoDecoder});
    return AVIERR_NOCOMPRESSOR;
}

namespace {

HRESULT ChoosePcm(const codec::WaveFormatInfo& format, DecoderChoice& choice) {
    // The container size of a sample: wBitsPerSample rounded up to bytes (a
    // 12-bit sample sits in 2 bytes), or what nBlockAlign gives when the
    // record has no bits.
    int sampleBytes = 0;
    if (format.bitsPerSample > 0 && format.bitsPerSample <= 32)
        sampleBytes = (format.bitsPerSample + 7) / 8;
    else if (format.bitsPerSample == 0 && format.blockAlign % format.channels == 0)
        sampleBytes = format.blockAlign / format.channels;
    static constexpr AVCodecID kBySampleBytes[] = {AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_U8,
                                                   AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE,
                                                   AV_CODEC_ID_PCM_S32LE};
    if (sampleBytes < 1 || sampleBytes > 4)
        return BadSourceFormat("PCM with " + std::to_string(format.bitsPerSample) +
                               " bits per sample");
    choice.codecId = kBySampleBytes[sampleBytes];
    choice.packetUnitBytes = sampleBytes * format.channels;
    choice.bitsPerCodedSample = sampleBytes * 8;
    return AVIERR_OK;
}

HRESULT RequireBlockAlign(const codec::WaveFormatInfo& format, int headerBytesPerChannel) {
    if (format.blockAlign == 0) return BadSourceFormat("block align 0");
    if (format.blockAlign <= headerBytesPerChannel * format.channels)
        return BadSourceFormat("block align " + std::to_string(format.blockAlign) +
                               " leaves no room for samples");
    return AVIERR_OK;
}

// Codecs whose FFmpeg parser only reads durations from whole packets and
// cannot find where one ends in a run of bytes.
bool ParserCutsPackets(AVCodecID id) {
    if (id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_COOK) return false;
    AVCodecParserContext* parser = av_parser_init(id);
    if (!parser) return false;
    av_parser_close(parser);
    return true;
}

// A tag the hand list does not name: libavformat's table of RIFF audio tags
// names the codec, if FFmpeg knows one. A format whose packets cannot be
// found in its bytes is cut where the source says they begin (Vorbis, whose
// decoder takes the three headers, xiph-laced as FFmpeg's AVI writer
// stores them, from the format's extra bytes). Other frames are cut by
// their parser where it has one that finds them (FLAC), else as one
// nBlockAlign-sized block a packet, the way block codecs store their audio
// (WMA).
HRESULT ChooseByRiffTag(const codec::WaveFormatInfo& format, DecoderChoice& choice) {
    const AVCodecID id = CodecOfRiffTag(format.formatTag);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return NoDecoder(format.formatTag);
    choice.codecId = id;
    choice.bitsPerCodedSample = format.bitsPerSample;
    choice.counting = Counting::Decoding;
    if (DeliveredAsPackets(format.formatTag)) {
        choice.framing = Framing::Packets;
        return AVIERR_OK;
    }
    if (ParserCutsPackets(id)) {
        choice.framing = Framing::Parsed;
        choice.counting = Counting::ParserDuration;
        return AVIERR_OK;
    }
    if (const HRESULT result = RequireBlockAlign(format, 0); result != AVIERR_OK) return result;
    choice.framing = Framing::Blocks;
    choice.packetUnitBytes = format.blockAlign;
    return AVIERR_OK;
}

}  // namespace

AVCodecID CodecOfRiffTag(WORD formatTag) {
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    return av_codec_get_id(tables, formatTag);
}

const char* RiffTagCodecName(std::uint16_t formatTag) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(CodecOfRiffTag(formatTag));
    return descriptor ? descriptor->long_name : nullptr;
}

HRESULT ChooseDecoder(const codec::WaveFormatInfo& format, std::span<const std::byte> firstBytes,
                      bool packetBoundaries, DecoderChoice& choice) {
    const HRESULT result = ChooseByFormat(format, firstBytes, choice);
    if (result == AVIERR_OK && packetBoundaries && choice.framing == Framing::WholeRun)
        choice.framing = Framing::Packets;
    return result;
}

namespace {

// A record of our own: the codec by FFmpeg's name, its configuration after it.
HRESULT ChooseOwnCodec(const codec::WaveFormatInfo& format, DecoderChoice& choice) {
    if (format.extra.empty()) return BadSourceFormat("a codec record without the codec's name");
    const auto nameBytes = std::to_integer<std::size_t>(format.extra[0]);
    if (nameBytes == 0 || nameBytes > kMaxOwnCodecNameBytes || format.extra.size() < 1 + nameBytes)
        return BadSourceFormat("a codec record with a broken codec name");
    const std::string name(reinterpret_cast<const char*>(format.extra.data()) + 1, nameBytes);
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
    if (!descriptor || descriptor->type != AVMEDIA_TYPE_AUDIO ||
        !avcodec_find_decoder(descriptor->id))
        return NoDecoder(format.formatTag);
    choice.codecId = descriptor->id;
    choice.extradata = format.extra.subspan(1 + nameBytes);
    choice.bitsPerCodedSample = format.bitsPerSample;
    // Frames that FFmpeg's parser finds (E-AC-3, TrueHD) are cut by it, as
    // AC-3 is, so that the track can be converted in pieces; the others
    // where the source says their packets begin.
    if (ParserCutsPackets(descriptor->id)) {
        choice.framing = Framing::Parsed;
        choice.counting = Counting::ParserDuration;
        return AVIERR_OK;
    }
    choice.framing = Framing::Packets;
    choice.counting = Counting::Decoding;
    return AVIERR_OK;
}

}  // namespace

HRESULT ChooseByFormat(const codec::WaveFormatInfo& format, std::span<const std::byte> firstBytes,
                       DecoderChoice& choice) {
    choice = DecoderChoice{};
    choice.extradata = format.extra;
    const auto parsed = [&](AVCodecID id) {
        choice.codecId = id;
        choice.framing = Framing::Parsed;
        choice.counting = Counting::ParserDuration;
        return AVIERR_OK;
    };
    const auto aac = [&](std::span<const std::byte> config) {
        const bool adts = firstBytes.size() >= 2 && firstBytes[0] == std::byte{0xFF} &&
                          (firstBytes[1] & std::byte{0xF6}) == std::byte{0xF0};
        choice.codecId = AV_CODEC_ID_AAC;
        choice.extradata = config;
        // ADTS headers carry the frame length; raw frames need the decoder to
        // find their ends. Either way only decoding tells the sample count:
        // HE-AAC doubles the rate that an ADTS header gives.
        choice.framing = adts ? Framing::Parsed : Framing::WholeRun;
        choice.counting = Counting::Decoding;
        if (!adts && config.empty()) return BadSourceFormat("raw AAC without its configuration");
        return AVIERR_OK;
    };

    switch (format.formatTag) {
        case vexlo::kWaveFormatPcm:
            return ChoosePcm(format, choice);
        case vexlo::kWaveFormatIeeeFloat:
            if (format.bitsPerSample != 32 && format.bitsPerSample != 64)
                return BadSourceFormat("float with " + std::to_string(format.bitsPerSample) +
                                       " bits per sample");
            choice.codecId =
                format.bitsPerSample == 32 ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F64LE;
            choice.packetUnitBytes = format.bitsPerSample / 8 * format.channels;
            choice.bitsPerCodedSample = format.bitsPerSample;
            return AVIERR_OK;
        case vexlo::kWaveFormatALaw:
        case vexlo::kWaveFormatMuLaw:
            choice.codecId = format.formatTag == vexlo::kWaveFormatALaw ? AV_CODEC_ID_PCM_ALAW
                                                                        : AV_CODEC_ID_PCM_MULAW;
            choice.packetUnitBytes = format.channels;
            choice.bitsPerCodedSample = 8;
            return AVIERR_OK;
        case vexlo::kWaveFormatMsAdpcm:
        case vexlo::kWaveFormatImaAdpcm:
        case vexlo::kWaveFormatGsm610: {
            // Block headers: 7 bytes a channel (MS), 4 (IMA); GSM has none.
            const bool ms = format.formatTag == vexlo::kWaveFormatMsAdpcm;
            const bool ima = format.formatTag == vexlo::kWaveFormatImaAdpcm;
            if (const HRESULT result = RequireBlockAlign(format, ms    ? 7
                                                                 : ima ? 4
                                                                       : 0);
                result != AVIERR_OK)
                return result;
            choice.codecId = ms    ? AV_CODEC_ID_ADPCM_MS
                             : ima ? AV_CODEC_ID_ADPCM_IMA_WAV
                                   : AV_CODEC_ID_GSM_MS;
            choice.framing = Framing::Blocks;
            choice.counting = Counting::Decoding;
            choice.packetUnitBytes = format.blockAlign;
            choice.bitsPerCodedSample = ms ? 4 : format.bitsPerSample;
            return AVIERR_OK;
        }
        case vexlo::kWaveFormatMpeg:
            return parsed(AV_CODEC_ID_MP2);  // the decoder follows the layer in each header
        case vexlo::kWaveFormatMp3:
            return parsed(AV_CODEC_ID_MP3);
        case vexlo::kWaveFormatAc3:
            return parsed(AV_CODEC_ID_AC3);
        case vexlo::kWaveFormatDts:
            return parsed(AV_CODEC_ID_DTS);
        case vexlo::kWaveFormatAac:
        case vexlo::kWaveFormatAacFaad:
            return aac(format.extra);
        case vexlo::kWaveFormatMpegHeAac: {
            // HEAACWAVEINFO: u16 payload type (0 raw, 1 ADTS, 3 LOAS), then 10
            // more bytes, then the AudioSpecificConfig.
            constexpr std::size_t kHeAacInfoBytes = 12;
            if (format.extra.size() < kHeAacInfoBytes)
                return BadSourceFormat("HE-AAC format without its 12 info bytes");
            const unsigned payloadType = std::to_integer<unsigned>(format.extra[0]) |
                                         std::to_integer<unsigned>(format.extra[1]) << 8;
            if (payloadType > 1) return NoDecoder(format.formatTag);
            return aac(format.extra.subspan(kHeAacInfoBytes));
        }
        case vexlo::kWaveFormatOwnCodec:
            return ChooseOwnCodec(format, choice);
        default:
            return ChooseByRiffTag(format, choice);
    }
}

DecoderChoice ForTarget(const DecoderChoice& choice, const codec::WaveFormatInfo& format,
                        const WAVEFORMATEX& target) {
    DecoderChoice chosen = choice;
    if (choice.codecId == AV_CODEC_ID_AC3 && target.nChannels == 2 && format.channels > 2)
        chosen.downmixChannels = 2;
    return chosen;
}

HRESULT ValidateSource(const codec::WaveFormatInfo& format) {
    if (format.channels == 0) return BadSourceFormat("0 channels");
    if (format.channels > kMaxChannels)
        return BadSourceFormat(std::to_string(format.channels) + " channels");
    if (format.samplesPerSec < kMinSamplesPerSec || format.samplesPerSec > kMaxSamplesPerSec)
        return BadSourceFormat(std::to_string(format.samplesPerSec) + " samples per second");
    return AVIERR_OK;
}

HRESULT ValidateTarget(const WAVEFORMATEX& target) {
    const auto bad = [](const std::string& message) {
        return Fail(AVIERR_BADFORMAT, ErrorCategory::Unsupported, "conversion target: " + message);
    };
    if (target.wFormatTag != WAVE_FORMAT_PCM) return bad("not PCM");
    if (target.wBitsPerSample != 8 && target.wBitsPerSample != 16)
        return bad(std::to_string(target.wBitsPerSample) + " bits per sample");
    if (target.nChannels == 0 || target.nChannels > kMaxChannels)
        return bad(std::to_string(target.nChannels) + " channels");
    if (target.nSamplesPerSec < kMinSamplesPerSec || target.nSamplesPerSec > kMaxSamplesPerSec)
        return bad(std::to_string(target.nSamplesPerSec) + " samples per second");
    if (target.nBlockAlign != target.nChannels * target.wBitsPerSample / 8)
        return bad("block align does not match channels and bits");
    return AVIERR_OK;
}

}  // namespace vexlo::codec
