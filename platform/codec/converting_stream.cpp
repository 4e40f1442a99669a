// The converting stream: decodes a source stream's audio with libavcodec and
// converts it with libswresample to a PCM target (8-bit unsigned or 16-bit
// signed, interleaved, any channel count and rate).
//
// The stream's length must be known before its data is read: callers ask for
// Length(), size the buffer from it and read everything in one go. So the
// output frame count is settled when the stream is made, from the source's
// byte count for PCM-like formats, from the frame durations FFmpeg's parser
// reports for MPEG audio, AC-3 and DTS, and from a decoding pass otherwise.
// A data read then decodes and converts straight into the caller's buffer;
// no copy of the converted track is held. libswresample's soxr engine
// delivers round(frames * outRate / inRate) frames for a fully drained input,
// which is the count settled here; should the decoder deliver less (a
// damaged frame dropped), the end is filled with silence, and anything past
// the count is left out, so a read always delivers exactly Length() frames.
//
// The source's audio arrives as one run of bytes (an image of the whole track
// has no chunk boundaries), so packets for the decoder are cut from the bytes:
// whole sample frames for PCM, one block for ADPCM and GSM, the frames that
// FFmpeg's parser finds for MPEG audio, AC-3, DTS and ADTS AAC. Raw AAC frames
// carry no length; the decoder is given the whole run and finds the frames.
//
// A read of the whole track (the only read the conversion stages make) is
// cut into pieces that several threads convert at once, where the kind of
// conversion allows it (PlanPieces); the output is the one a single run
// gives. Holding the only reference to a WAVE image, such a read gives the
// image's memory back as it goes, and the stream cannot be read again.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../avi/avi_stream.h"
#include "../avi/stream_factories.h"
#include "../base/platform_error.h"
#include "wave_format.h"
#include "wave_image_stream.h"

namespace vexlo {
namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// Source bytes are pulled in runs of this size (or one source sample, if larger).
constexpr int kReadChunkBytes = 256 * 1024;
// A WAVEFORMATEX is at most its 18-byte header and 65535 extra bytes.
constexpr LONG kMaxFormatBytes = 18 + 65535;
// libswresample settings: soxr at 28 bits of precision, the "very high
// quality" class of that library.
constexpr char kResamplerEngine[] = "soxr";
constexpr int kResamplerPrecisionBits = 28;
// The largest channel sum a downmix to an integer format may give (full scale).
constexpr double kIntegerMixScale = 1.0;
// A piece that gives its image's pages back does so in steps of this size.
constexpr std::size_t kReleaseStepBytes = std::size_t{8} << 20;
// Converting a whole stream in pieces on threads of its own: at most this
// many pieces, none shorter than these.
constexpr unsigned kMaxPieces = 8;
constexpr std::size_t kMinPacketsPerPiece = 256;  // some 6 s of MP3, 8 s of AC-3
constexpr std::int64_t kMinSecondsPerPiece = 4;
// Frames decoded before a piece's own: MPEG audio layer 3 may take its
// bits from up to 511 bytes of earlier frames (a handful of frames at low
// bit rates); the others only overlap one frame with the next.
constexpr std::size_t kWarmUpPacketsMpeg = 12;
constexpr std::size_t kWarmUpPackets = 2;
// Sampling rates outside this range are no audio anyone recorded; a source
// that claims one would make the output absurdly long or the resampler crawl.
constexpr DWORD kMinSamplesPerSec = 1000;
constexpr DWORD kMaxSamplesPerSec = 1000000;
// A decoder that keeps failing without taking input is broken, not the file.
constexpr int kMaxFailuresWithoutProgress = 1000;

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The one way an FFmpeg return code becomes our error: it names the call.
HRESULT FailFfmpeg(HRESULT result, const char* call, int code) {
    const ErrorCategory category =
        code == AVERROR(ENOMEM) ? ErrorCategory::Memory : ErrorCategory::Internal;
    return Fail(code == AVERROR(ENOMEM) ? AVIERR_MEMORY : result, category,
                std::string(call) + " failed: " + AvErrorText(code));
}

HRESULT OutOfMemory(const char* what) {
    return Fail(AVIERR_MEMORY, ErrorCategory::Memory, std::string("no memory for ") + what);
}

// ---------------------------------------------------------------------------
// What decodes the source.

enum class Framing {
    SampleFrames,  // PCM-like: any whole number of sample frames is a packet
    Blocks,        // one nBlockAlign-sized block per packet (ADPCM, GSM)
    Parsed,        // self-delimiting frames, cut by FFmpeg's parser
    WholeRun,      // raw AAC: the whole run is one packet; the decoder finds the frames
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
};

HRESULT BadSourceFormat(const std::string& message) {
    return Fail(AVIERR_BADFORMAT, ErrorCategory::Format, "source audio format: " + message);
}

HRESULT NoDecoder(WORD formatTag) {
    char text[96];
    std::snprintf(text, sizeof text, "no decoder for audio format tag 0x%04X", formatTag);
    return Fail(AVIERR_NOCOMPRESSOR, ErrorCategory::Unsupported, text);
}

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

// Picks the decoder and the framing for the format. `firstBytes` are the
// first data bytes, which tell ADTS AAC from raw AAC.
HRESULT ChooseDecoder(const codec::WaveFormatInfo& format, std::span<const std::byte> firstBytes,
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
        default:
            return NoDecoder(format.formatTag);
    }
}

HRESULT ValidateSource(const codec::WaveFormatInfo& format) {
    if (format.channels == 0) return BadSourceFormat("0 channels");
    if (format.channels > 64) return BadSourceFormat(std::to_string(format.channels) + " channels");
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
    if (target.nChannels == 0 || target.nChannels > 64)
        return bad(std::to_string(target.nChannels) + " channels");
    if (target.nSamplesPerSec < kMinSamplesPerSec || target.nSamplesPerSec > kMaxSamplesPerSec)
        return bad(std::to_string(target.nSamplesPerSec) + " samples per second");
    if (target.nBlockAlign != target.nChannels * target.wBitsPerSample / 8)
        return bad("block align does not match channels and bits");
    return AVIERR_OK;
}

// ---------------------------------------------------------------------------
// The source's bytes, in padded, reference-counted runs that packets can point
// into without a copy.

// Where a decoder's bytes come from: the source stream through its
// interface, or, for a stream over a WAVE image, a range of its bytes in place.
struct SourceInput {
    PAVISTREAM stream = nullptr;
    std::optional<std::span<const std::byte>> bytes;
    // A piece of a whole-track read that alone holds the image gives the
    // image's pages back as it goes: `bytes` begin at data offset
    // `bytesOffset`, and data bytes [releaseBegin, releaseEnd) are read by
    // this piece alone.
    bool release = false;
    std::size_t bytesOffset = 0;
    std::size_t releaseBegin = 0;
    std::size_t releaseEnd = 0;
};

class SourceReader {
public:
    explicit SourceReader(const SourceInput& input)
        : input_(input),
          position_(input.stream->Start()),
          end_(input.stream->Start() + std::max<LONG>(input.stream->Length(), 0)),
          releasedUpTo_(input.releaseBegin) {}

    // The next run; `bytes` is 0 at the end of the input.
    HRESULT Next(BufferPtr& run, int& bytes) {
        bytes = 0;
        run.reset();
        if (input_.bytes) return NextInPlace(run, bytes);
        if (position_ >= end_) return AVIERR_OK;
        for (;;) {
            run.reset(av_buffer_alloc(static_cast<std::size_t>(chunkBytes_) +
                                      AV_INPUT_BUFFER_PADDING_SIZE));
            if (!run) return OutOfMemory("source audio");
            LONG bytesRead = 0;
            LONG samplesRead = 0;
            const HRESULT result = input_.stream->Read(position_, AVIREADMAX, run->data,
                                                       chunkBytes_, &bytesRead, &samplesRead);
            if (result == AVIERR_BUFFERTOOSMALL) {
                // One sample of the source is larger than a run: make room for it.
                LONG oneSampleBytes = 0;
                if (input_.stream->Read(position_, 1, nullptr, 0, &oneSampleBytes, nullptr) !=
                        AVIERR_OK ||
                    oneSampleBytes <= chunkBytes_)
                    return result;
                chunkBytes_ = oneSampleBytes;
                continue;
            }
            if (result != AVIERR_OK) return result;
            if (samplesRead <= 0 || bytesRead < 0 || bytesRead > chunkBytes_) {
                position_ = end_;  // the source has nothing more to give
                run.reset();
                return AVIERR_OK;
            }
            position_ += samplesRead;
            std::memset(run->data + bytesRead, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            bytes = bytesRead;
            return AVIERR_OK;
        }
    }

    // The first bytes of the input, for telling framings apart.
    std::vector<std::byte> Peek(int byteCount) {
        BufferPtr run;
        int bytes = 0;
        if (Next(run, bytes) != AVIERR_OK || !run) return {};
        const auto* first = reinterpret_cast<const std::byte*>(run->data);
        return {first, first + std::min(bytes, byteCount)};
    }

private:
    HRESULT NextInPlace(BufferPtr& run, int& bytes) {
        const std::span<const std::byte> data = *input_.bytes;
        if (offset_ >= data.size()) return AVIERR_OK;
        const std::size_t runBytes =
            std::min<std::size_t>(data.size() - offset_, static_cast<std::size_t>(kReadChunkBytes));
        // A copy all the same: decoders read a little past the end of a packet.
        run.reset(av_buffer_alloc(runBytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!run) return OutOfMemory("source audio");
        std::memcpy(run->data, data.data() + offset_, runBytes);
        std::memset(run->data + runBytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        offset_ += runBytes;
        bytes = static_cast<int>(runBytes);
        if (input_.release) {
            const std::size_t readUpTo = std::min(input_.bytesOffset + offset_, input_.releaseEnd);
            if (readUpTo >= releasedUpTo_ + kReleaseStepBytes || offset_ == data.size()) {
                if (readUpTo > releasedUpTo_)
                    codec::ReleaseWaveImageData(input_.stream, releasedUpTo_,
                                                readUpTo - releasedUpTo_);
                releasedUpTo_ = std::max(releasedUpTo_, readUpTo);
            }
        }
        return AVIERR_OK;
    }

    SourceInput input_;
    LONG position_;
    LONG end_;
    LONG chunkBytes_ = kReadChunkBytes;
    std::size_t offset_ = 0;
    std::size_t releasedUpTo_;
};

// Cuts the source's bytes into packets for the decoder.
class PacketSource {
public:
    PacketSource(const SourceInput& input, const DecoderChoice& choice, AVCodecContext* context)
        : reader_(input), choice_(choice), context_(context) {}

    HRESULT Open() {
        if (choice_.framing == Framing::Parsed) {
            parser_.reset(av_parser_init(choice_.codecId));
            if (!parser_)
                return Fail(AVIERR_NOCOMPRESSOR, ErrorCategory::Unsupported,
                            std::string("no parser for ") + avcodec_get_name(choice_.codecId));
        }
        return AVIERR_OK;
    }

    // Fills `packet`; sets `ended` (and leaves the packet empty) at the end.
    HRESULT Next(AVPacket* packet, bool& ended) {
        ended = false;
        switch (choice_.framing) {
            case Framing::SampleFrames:
            case Framing::Blocks:
                return NextSlice(packet, ended);
            case Framing::Parsed:
                return NextParsed(packet, ended);
            case Framing::WholeRun:
                return NextWholeRun(packet, ended);
        }
        return AVIERR_INTERNAL;
    }

    // The frame duration that the parser found for the last packet, and
    // where in the input that frame began.
    [[nodiscard]] int LastParsedDuration() const { return parser_ ? parser_->duration : 0; }

    // Gives each parsed packet, from the `firstIndex`-th on, the output
    // frame position in `positions` as its timestamp.
    void NumberPackets(const std::vector<std::int64_t>* positions, std::size_t firstIndex) {
        positions_ = positions;
        nextIndex_ = firstIndex;
    }
    [[nodiscard]] std::int64_t LastParsedOffset() const {
        return parser_ ? parser_->frame_offset : -1;
    }

private:
    // Packets that point into the runs: whole sample frames, or single
    // blocks. A run that ends inside a frame or block leaves the rest in
    // `carry_`, which the next run completes; a partial unit at the very end
    // is no sample and is dropped.
    HRESULT NextSlice(AVPacket* packet, bool& ended) {
        const int unitBytes = choice_.packetUnitBytes;
        for (;;) {
            const int left = runBytes_ - runOffset_;
            if (!carry_.empty() && left > 0) {
                const int take = std::min(left, unitBytes - static_cast<int>(carry_.size()));
                carry_.insert(carry_.end(), run_->data + runOffset_,
                              run_->data + runOffset_ + take);
                runOffset_ += take;
                if (static_cast<int>(carry_.size()) == unitBytes) {
                    if (const int code = av_new_packet(packet, unitBytes); code < 0)
                        return FailFfmpeg(AVIERR_MEMORY, "av_new_packet", code);
                    std::memcpy(packet->data, carry_.data(), carry_.size());
                    carry_.clear();
                    return AVIERR_OK;
                }
                continue;
            }
            if (left >= unitBytes) {
                const int units = choice_.framing == Framing::Blocks ? 1 : left / unitBytes;
                packet->buf = av_buffer_ref(run_.get());
                if (!packet->buf) return OutOfMemory("a packet");
                packet->data = run_->data + runOffset_;
                packet->size = units * unitBytes;
                runOffset_ += packet->size;
                return AVIERR_OK;
            }
            if (left > 0) {
                carry_.assign(run_->data + runOffset_, run_->data + runBytes_);
                runOffset_ = runBytes_;
            }
            if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
            if (runBytes_ == 0) {
                ended = true;
                return AVIERR_OK;
            }
        }
    }

    HRESULT NextParsed(AVPacket* packet, bool& ended) {
        for (;;) {
            if (parserFlushed_) {
                ended = true;
                return AVIERR_OK;
            }
            if (runOffset_ >= runBytes_ && !inputEnded_) {
                if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
                if (runBytes_ == 0) inputEnded_ = true;
            }
            uint8_t* frameData = nullptr;
            int frameBytes = 0;
            // At the end of input an empty call makes the parser give up the
            // frame it still holds.
            const uint8_t* input = inputEnded_ ? nullptr : run_->data + runOffset_;
            const int inputBytes = inputEnded_ ? 0 : runBytes_ - runOffset_;
            const int consumed =
                av_parser_parse2(parser_.get(), context_, &frameData, &frameBytes, input,
                                 inputBytes, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (consumed < 0) return FailFfmpeg(AVIERR_BADFORMAT, "av_parser_parse2", consumed);
            runOffset_ += std::min(consumed, inputBytes);
            if (inputEnded_ && frameBytes == 0) parserFlushed_ = true;
            if (frameBytes > 0) {
                if (const int code = av_new_packet(packet, frameBytes); code < 0)
                    return FailFfmpeg(AVIERR_MEMORY, "av_new_packet", code);
                std::memcpy(packet->data, frameData, static_cast<std::size_t>(frameBytes));
                if (positions_) {
                    packet->pts = nextIndex_ < positions_->size() ? (*positions_)[nextIndex_]
                                                                  : AV_NOPTS_VALUE;
                    ++nextIndex_;
                }
                return AVIERR_OK;
            }
        }
    }

    HRESULT NextWholeRun(AVPacket* packet, bool& ended) {
        if (inputEnded_) {
            ended = true;
            return AVIERR_OK;
        }
        std::vector<uint8_t> whole;
        for (;;) {
            if (const HRESULT result = NextRun(); result != AVIERR_OK) return result;
            if (runBytes_ == 0) break;
            if (whole.size() + static_cast<std::size_t>(runBytes_) > INT_MAX - 1024)
                return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                            "more than 2 GiB of compressed audio");
            whole.insert(whole.end(), run_->data, run_->data + runBytes_);
        }
        inputEnded_ = true;
        if (whole.empty()) {
            ended = true;
            return AVIERR_OK;
        }
        if (const int code = av_new_packet(packet, static_cast<int>(whole.size())); code < 0)
            return FailFfmpeg(AVIERR_MEMORY, "av_new_packet", code);
        std::memcpy(packet->data, whole.data(), whole.size());
        return AVIERR_OK;
    }

    HRESULT NextRun() {
        runOffset_ = 0;
        return reader_.Next(run_, runBytes_);
    }

    SourceReader reader_;
    DecoderChoice choice_;
    AVCodecContext* context_;
    ParserPtr parser_;
    BufferPtr run_;
    int runBytes_ = 0;
    int runOffset_ = 0;
    std::vector<uint8_t> carry_;
    bool inputEnded_ = false;
    bool parserFlushed_ = false;
    const std::vector<std::int64_t>* positions_ = nullptr;
    std::size_t nextIndex_ = 0;
};

// ---------------------------------------------------------------------------
// The decoder and its one loop.

class Decoder {
public:
    Decoder(const SourceInput& input, const codec::WaveFormatInfo& format,
            const DecoderChoice& choice)
        : input_(input), format_(format), choice_(choice) {}

    // Opens the decoder; fails with AVIERR_NOCOMPRESSOR when FFmpeg has none,
    // AVIERR_BADFORMAT when it refuses the format's parameters.
    HRESULT Open() {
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
        else
            av_channel_layout_default(&context.ch_layout, format_.channels);
        if (!choice_.extradata.empty()) {
            const std::size_t bytes = choice_.extradata.size();
            context.extradata =
                static_cast<uint8_t*>(av_mallocz(bytes + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!context.extradata) return OutOfMemory("codec data");
            std::memcpy(context.extradata, choice_.extradata.data(), bytes);
            context.extradata_size = static_cast<int>(bytes);
        }
        if (const int code = avcodec_open2(context_.get(), codec, nullptr); code < 0)
            return FailFfmpeg(AVIERR_BADFORMAT, "avcodec_open2", code);
        packets_ = std::make_unique<PacketSource>(input_, choice_, context_.get());
        return packets_->Open();
    }

    [[nodiscard]] AVCodecContext* Context() const { return context_.get(); }
    [[nodiscard]] PacketSource& Packets() { return *packets_; }
    [[nodiscard]] std::int64_t FramesDecoded() const { return framesDecoded_; }

    // The next decoded frame, or `ended` once the decoder is drained. A
    // packet the decoder rejects as damaged is dropped, as a player would.
    HRESULT Next(AVFrame* frame, bool& ended) {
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
                ++damagedPackets_;
                continue;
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
                ++damagedPackets_;
            }
        }
    }

private:
    SourceInput input_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    CodecContextPtr context_;
    PacketPtr packet_;
    std::unique_ptr<PacketSource> packets_;
    bool drainSent_ = false;
    std::int64_t framesDecoded_ = 0;
    std::int64_t damagedPackets_ = 0;
};

// ---------------------------------------------------------------------------
// Sample conversion: format, channels, rate.

// The target's channel layout: the source's own when the counts agree (so a
// 5.1 source stays 5.1 in WAVE order), else the default for the count.
void TargetLayout(const AVChannelLayout& sourceLayout, int targetChannels,
                  AVChannelLayout& layout) {
    if (sourceLayout.nb_channels == targetChannels && sourceLayout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &sourceLayout);
    else
        av_channel_layout_default(&layout, targetChannels);
}

// Converts decoded frames to the target's interleaved samples. When the rate
// changes and there are fewer target channels than source channels, the
// channels are mixed down first and only the target's channels resampled
// (libswresample alone would resample all source channels, three times the
// work for 5.1 to stereo).
class Converter {
public:
    ~Converter() {
        av_channel_layout_uninit(&inLayout_);
        av_channel_layout_uninit(&outLayout_);
    }

    HRESULT Open(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                 const WAVEFORMATEX& target) {
        if (const int code = av_channel_layout_copy(&inLayout_, &inLayout); code < 0)
            return FailFfmpeg(AVIERR_INTERNAL, "av_channel_layout_copy", code);
        // Decoders without a layout of their own give only a count.
        if (inLayout_.order != AV_CHANNEL_ORDER_NATIVE) {
            const int channels = inLayout_.nb_channels;
            av_channel_layout_uninit(&inLayout_);
            av_channel_layout_default(&inLayout_, channels);
        }
        inFormat_ = inFormat;
        inRate_ = inRate;
        TargetLayout(inLayout_, target.nChannels, outLayout_);
        const AVSampleFormat outFormat =
            target.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        const int outRate = static_cast<int>(target.nSamplesPerSec);
        const bool resampling = inRate != outRate;

        if (resampling && outLayout_.nb_channels < inLayout_.nb_channels) {
            // Mixed to float, the matrix is kept at the scale an integer
            // target gets (no channel sum beyond full scale), as a direct
            // conversion to the target would have it.
            if (const HRESULT result = MakeContext(mixer_, inLayout_, inFormat, inRate, outLayout_,
                                                   AV_SAMPLE_FMT_FLT, inRate, kIntegerMixScale);
                result != AVIERR_OK)
                return result;
            return MakeContext(resampler_, outLayout_, AV_SAMPLE_FMT_FLT, inRate, outLayout_,
                               outFormat, outRate);
        }
        return MakeContext(resampler_, inLayout_, inFormat, inRate, outLayout_, outFormat, outRate);
    }

    [[nodiscard]] bool Accepts(const AVFrame& frame) const {
        // A layout the decoder gives as a bare count was widened to the
        // default one when this converter was made.
        AVChannelLayout frameLayout{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&frameLayout, &frame.ch_layout);
        else
            av_channel_layout_default(&frameLayout, frame.ch_layout.nb_channels);
        const bool same = frame.format == inFormat_ && frame.sample_rate == inRate_ &&
                          av_channel_layout_compare(&frameLayout, &inLayout_) == 0;
        av_channel_layout_uninit(&frameLayout);
        return same;
    }

    // Push and Drain write at `out`, which must have room for OutputBound
    // frames, and return how many they wrote, or a negative AVERROR code.
    // (libswresample can hold back output that does not fit, but its soxr
    // engine misbehaves when asked to drain into less room than it has.)

    // The most frames that pushing `inputFrames` frames (0: draining) can give.
    [[nodiscard]] int OutputBound(int inputFrames) const {
        // A margin over libswresample's own bound, which leaves out rounding.
        constexpr int kMarginFrames = 64;
        const int bound = swr_get_out_samples(resampler_.get(), inputFrames);
        return std::max(bound, 0) + kMarginFrames;
    }

    // Converts a frame.
    int Push(const AVFrame& frame, uint8_t* out, int capacity) {
        const uint8_t* const* input = frame.extended_data;
        int inputFrames = frame.nb_samples;
        if (mixer_) {
            const std::size_t mixedBytes = static_cast<std::size_t>(inputFrames) *
                                           static_cast<std::size_t>(outLayout_.nb_channels) *
                                           sizeof(float);
            if (mixed_.size() < mixedBytes) mixed_.resize(mixedBytes);
            uint8_t* mixed = mixed_.data();
            // Mixing at one rate gives a frame for every frame: nothing stays behind.
            inputFrames = swr_convert(mixer_.get(), &mixed, inputFrames,
                                      const_cast<const uint8_t**>(input), frame.nb_samples);
            if (inputFrames < 0) return inputFrames;
            mixedInput_ = mixed;
            input = &mixedInput_;
        }
        return swr_convert(resampler_.get(), &out, capacity, const_cast<const uint8_t**>(input),
                           inputFrames);
    }

    // Ends the input and delivers what is left; 0 once everything is out.
    int Drain(uint8_t* out, int capacity) {
        return swr_convert(resampler_.get(), &out, capacity, nullptr, 0);
    }

private:
    HRESULT MakeContext(ResamplerPtr& context, const AVChannelLayout& inLayout,
                        AVSampleFormat inFormat, int inRate, const AVChannelLayout& outLayout,
                        AVSampleFormat outFormat, int outRate, double mixScale = 0) {
        SwrContext* made = nullptr;
        if (const int code = swr_alloc_set_opts2(
                &made, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
            code < 0)
            return FailFfmpeg(AVIERR_INTERNAL, "swr_alloc_set_opts2", code);
        context.reset(made);
        if (mixScale > 0) {
            if (const int code = av_opt_set_double(made, "rematrix_maxval", mixScale, 0); code < 0)
                return FailFfmpeg(AVIERR_INTERNAL, "av_opt_set(rematrix_maxval)", code);
        }
        if (inRate != outRate) {
            if (const int code = av_opt_set(made, "resampler", kResamplerEngine, 0); code < 0)
                return FailFfmpeg(AVIERR_INTERNAL, "av_opt_set(resampler)", code);
            if (const int code = av_opt_set_int(made, "precision", kResamplerPrecisionBits, 0);
                code < 0)
                return FailFfmpeg(AVIERR_INTERNAL, "av_opt_set(precision)", code);
            // Resampled in float: with integer samples soxr adds dither noise
            // of its own, different from run to run.
            if (const int code =
                    av_opt_set_sample_fmt(made, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
                code < 0)
                return FailFfmpeg(AVIERR_INTERNAL, "av_opt_set(internal_sample_fmt)", code);
        }
        if (const int code = swr_init(made); code < 0)
            return FailFfmpeg(AVIERR_BADFORMAT, "swr_init", code);
        return AVIERR_OK;
    }

    AVChannelLayout inLayout_{};
    AVChannelLayout outLayout_{};
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    int inRate_ = 0;
    ResamplerPtr mixer_;
    ResamplerPtr resampler_;
    std::vector<uint8_t> mixed_;
    const uint8_t* mixedInput_ = nullptr;
};

// The frame count a drained soxr resampler delivers for `frames` input
// frames: frames * outRate / inRate, rounded to nearest.
std::int64_t ScaledFrameCount(std::int64_t frames, int inRate, int outRate) {
    if (inRate == outRate) return frames;
    // Whole seconds and the rest apart, so that no product overflows.
    const std::uint64_t in = static_cast<unsigned>(inRate);
    const std::uint64_t out = static_cast<unsigned>(outRate);
    const std::uint64_t seconds = static_cast<std::uint64_t>(frames) / in;
    const std::uint64_t rest = static_cast<std::uint64_t>(frames) % in;
    return static_cast<std::int64_t>(seconds * out + (rest * out * 2 + in) / (2 * in));
}

// Output frames for runs of source frames at one rate each.
class OutputCounter {
public:
    explicit OutputCounter(int outRate) : outRate_(outRate) {}
    void Add(std::int64_t frames, int rate) {
        if (rate != runRate_) {
            total_ += ScaledFrameCount(runFrames_, runRate_, outRate_);
            runFrames_ = 0;
            runRate_ = rate;
        }
        runFrames_ += frames;
    }
    [[nodiscard]] std::int64_t Total() const {
        return total_ + ScaledFrameCount(runFrames_, runRate_, outRate_);
    }

private:
    int outRate_;
    int runRate_ = 1;
    std::int64_t runFrames_ = 0;
    std::int64_t total_ = 0;
};

// ---------------------------------------------------------------------------

class ConvertingStream final : public IAVIStream {
public:
    ConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target)
        : source_(source), target_(target) {
        source_->AddRef();
        std::memset(&targetRecord_, 0, sizeof targetRecord_);
        std::memcpy(&targetRecord_, &target, kPcmFormatBytes);
    }

    ~ConvertingStream() override { source_->Release(); }

    // Reads and checks the source's format, picks and opens the decoder, and
    // settles the output length. On failure returns the AVIERR_ code with
    // the reason recorded.
    HRESULT Prepare() {
        if (const HRESULT result = ValidateTarget(target_); result != AVIERR_OK) return result;
        LONG formatBytes = 0;
        if (const HRESULT result = source_->ReadFormat(source_->Start(), nullptr, &formatBytes);
            result != AVIERR_OK)
            return result;
        formatBytes = std::clamp<LONG>(formatBytes, 0, kMaxFormatBytes);
        formatBytes_.resize(static_cast<std::size_t>(formatBytes));
        if (const HRESULT result =
                source_->ReadFormat(source_->Start(), formatBytes_.data(), &formatBytes);
            result != AVIERR_OK)
            return result;
        formatBytes_.resize(static_cast<std::size_t>(std::max<LONG>(formatBytes, 0)));

        std::string why;
        const auto format = codec::ParseWaveFormat(formatBytes_, &why);
        if (!format) return BadSourceFormat(why);
        format_ = *format;
        if (const HRESULT result = ValidateSource(format_); result != AVIERR_OK) return result;

        input_.stream = source_;
        input_.bytes = codec::WaveImageData(source_);
        const std::vector<std::byte> firstBytes = SourceReader(input_).Peek(2);
        if (const HRESULT result = ChooseDecoder(format_, firstBytes, choice_); result != AVIERR_OK)
            return result;
        frame_.reset(av_frame_alloc());
        if (!frame_) return OutOfMemory("a frame");
        if (const HRESULT result = Restart(); result != AVIERR_OK) return result;
        if (const HRESULT result = CheckConversion(); result != AVIERR_OK) return result;
        return SettleLength();
    }

    LONG Start() override { return 0; }
    LONG Length() override { return frameCount_; }

    HRESULT ReadFormat(LONG, LPVOID format, LONG* formatBytes) override {
        if (!formatBytes) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no format size");
        if (!format) {
            *formatBytes = kPcmFormatBytes;
            return AVIERR_OK;
        }
        if (*formatBytes < 0)
            return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "negative format buffer size");
        *formatBytes = std::min(*formatBytes, kPcmFormatBytes);
        std::memcpy(format, &targetRecord_, static_cast<std::size_t>(*formatBytes));
        return AVIERR_OK;
    }

    HRESULT Read(LONG start, LONG sampleCount, LPVOID buffer, LONG bufferBytes, LONG* bytesRead,
                 LONG* samplesRead) override {
        // The working buffers are standard containers; running out of
        // memory for them ends the read, never the program.
        try {
            return ReadFrames(start, sampleCount, buffer, bufferBytes, bytesRead, samplesRead);
        } catch (const std::bad_alloc&) {
            return OutOfMemory("converting audio");
        }
    }

    // Prepare, with running out of memory turned into its result.
    HRESULT PrepareChecked() {
        try {
            return Prepare();
        } catch (const std::bad_alloc&) {
            return OutOfMemory("a converting stream");
        }
    }

private:
    HRESULT ReadFrames(LONG start, LONG sampleCount, LPVOID buffer, LONG bufferBytes,
                       LONG* bytesRead, LONG* samplesRead) {
        if (bytesRead) *bytesRead = 0;
        if (samplesRead) *samplesRead = 0;
        if (start < 0 || start > frameCount_)
            return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                        "read starts outside the stream (sample " + std::to_string(start) + ")");
        if (sampleCount < 0 && sampleCount != AVIREADMAX)
            return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "negative sample count");
        const LONG left = frameCount_ - start;
        LONG frames = sampleCount == AVIREADMAX ? left : std::min(sampleCount, left);
        const LONG frameBytes = target_.nBlockAlign;
        if (buffer) {
            if (bufferBytes < 0)
                return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "negative buffer size");
            const LONG fitting = bufferBytes / frameBytes;
            if (frames > 0 && fitting == 0)
                return Fail(AVIERR_BUFFERTOOSMALL, ErrorCategory::Internal,
                            "the buffer holds no whole sample");
            frames = std::min(frames, fitting);
            bool converted = false;
            if (start == 0 && frames == frameCount_ && frames > 0) {
                if (const HRESULT result =
                        ProduceInPieces(static_cast<uint8_t*>(buffer), converted);
                    result != AVIERR_OK)
                    return result;
            }
            if (!converted) {
                if (const HRESULT result = Seek(start); result != AVIERR_OK) return result;
                if (const HRESULT result = Produce(static_cast<uint8_t*>(buffer), frames);
                    result != AVIERR_OK)
                    return result;
            }
        }
        // frames * frameBytes never exceeds the output size, which fits in LONG.
        if (bytesRead) *bytesRead = frames * frameBytes;
        if (samplesRead) *samplesRead = frames;
        return AVIERR_OK;
    }

    enum class Phase { Decoding, Draining, Finished };

    // Starts decoding again from the source's first byte.
    HRESULT Restart() {
        decoder_ = std::make_unique<Decoder>(input_, format_, choice_);
        pipelineSpent_ = false;
        converter_.reset();
        av_frame_unref(frame_.get());
        frameHeld_ = false;
        phase_ = Phase::Decoding;
        position_ = 0;
        stagedOffset_ = stagedFrames_ = 0;
        return decoder_->Open();
    }

    // A converter for the format the decoder announces, made once up front so
    // that a target libswresample refuses fails the stream's making, not its read.
    HRESULT CheckConversion() {
        const AVCodecContext& context = *decoder_->Context();
        if (context.sample_fmt == AV_SAMPLE_FMT_NONE || context.sample_rate <= 0 ||
            context.ch_layout.nb_channels <= 0)
            return AVIERR_OK;  // known only once frames are decoded
        Converter trial;
        return trial.Open(context.ch_layout, context.sample_fmt, context.sample_rate, target_);
    }

    HRESULT SettleLength() {
        const int outRate = static_cast<int>(target_.nSamplesPerSec);
        OutputCounter counter(outRate);
        switch (choice_.counting) {
            case Counting::ByteCount: {
                LONG bytes = 0;
                if (input_.bytes) {
                    sourceFrames_ =
                        static_cast<std::int64_t>(input_.bytes->size()) / choice_.packetUnitBytes;
                } else if (source_->Read(source_->Start(), AVIREADMAX, nullptr, 0, &bytes,
                                         nullptr) == AVIERR_OK &&
                           bytes >= 0) {
                    sourceFrames_ = bytes / choice_.packetUnitBytes;
                } else {
                    return CountByDecoding(counter);
                }
                counter.Add(sourceFrames_, static_cast<int>(format_.samplesPerSec));
                break;
            }
            case Counting::ParserDuration:
                if (const HRESULT result = CountByParser(counter); result != AVIERR_OK)
                    return result;
                break;
            case Counting::Decoding:
                if (const HRESULT result = CountByDecoding(counter); result != AVIERR_OK)
                    return result;
                break;
        }
        if (counter.Total() == 0 && SourceHasBytes())
            return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                        "no audio frames found in the source's data");
        return SetLength(counter.Total());
    }

    bool SourceHasBytes() {
        LONG bytes = 0;
        return source_->Read(source_->Start(), AVIREADMAX, nullptr, 0, &bytes, nullptr) ==
                   AVIERR_OK &&
               bytes > 0;
    }

    HRESULT SetLength(std::int64_t frames) {
        const std::int64_t maxFrames = std::numeric_limits<LONG>::max() / target_.nBlockAlign;
        if (frames > maxFrames)
            return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                        "the converted audio would exceed 2 GiB (" + std::to_string(frames) +
                            " sample frames)");
        frameCount_ = static_cast<LONG>(frames);
        return AVIERR_OK;
    }

    // Sums the frame durations the parser reports, at the rates it finds.
    // Falls back to decoding when the parser gives a frame no duration.
    HRESULT CountByParser(OutputCounter& counter) {
        Decoder counting(input_, format_, choice_);
        if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
        PacketPtr packet(av_packet_alloc());
        if (!packet) return OutOfMemory("a packet");
        OutputCounter parsed(static_cast<int>(target_.nSamplesPerSec));
        // Where each frame starts and how many frames come before it, so
        // that pieces of the track can be decoded apart. Kept only when every
        // frame is where the parser says and none needs resampling.
        packetIndexUsable_ = input_.bytes.has_value();
        packetOffsets_.clear();
        packetFirstFrames_.clear();
        std::int64_t framesBefore = 0;
        for (;;) {
            bool ended = false;
            if (const HRESULT result = counting.Packets().Next(packet.get(), ended);
                result != AVIERR_OK)
                return result;
            if (ended) break;
            const int duration = counting.Packets().LastParsedDuration();
            const int rate = counting.Context()->sample_rate;
            if (duration <= 0 || rate <= 0) {
                packetIndexUsable_ = false;
                return CountByDecoding(counter);
            }
            if (packetIndexUsable_) {
                const std::int64_t offset = counting.Packets().LastParsedOffset();
                const std::span<const std::byte> data = *input_.bytes;
                packetIndexUsable_ = rate == static_cast<int>(target_.nSamplesPerSec) &&
                                     offset >= 0 &&
                                     static_cast<std::size_t>(offset) <= data.size() &&
                                     data.size() - static_cast<std::size_t>(offset) >=
                                         static_cast<std::size_t>(packet->size) &&
                                     std::memcmp(data.data() + offset, packet->data,
                                                 static_cast<std::size_t>(packet->size)) == 0;
                packetOffsets_.push_back(offset);
                packetFirstFrames_.push_back(framesBefore);
            }
            av_packet_unref(packet.get());
            framesBefore += duration;
            parsed.Add(duration, rate);
        }
        if (!packetIndexUsable_) {
            packetOffsets_.clear();
            packetFirstFrames_.clear();
        }
        counter = parsed;
        return AVIERR_OK;
    }

    HRESULT CountByDecoding(OutputCounter& counter) {
        Decoder counting(input_, format_, choice_);
        if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
        FramePtr frame(av_frame_alloc());
        if (!frame) return OutOfMemory("a frame");
        for (;;) {
            bool ended = false;
            if (const HRESULT result = counting.Next(frame.get(), ended); result != AVIERR_OK)
                return result;
            if (ended) break;
            counter.Add(frame->nb_samples, frame->sample_rate);
            av_frame_unref(frame.get());
        }
        return AVIERR_OK;
    }

    // One piece of a conversion cut into pieces: the input bytes it
    // decodes, the output frames it drops first (those of the warm-up input
    // before its own) and the frames it keeps, written at `out`.
    struct Piece {
        std::span<const std::byte> input;
        std::int64_t skipFrames = 0;
        std::int64_t keepFrames = 0;
        uint8_t* out = nullptr;
        // Framed audio: the index of the first packet decoded, and the output
        // position of the piece's first frame.
        std::size_t firstPacket = 0;
        std::int64_t firstFrame = 0;
        std::size_t releaseBegin = 0;  // data bytes no other piece reads
        std::size_t releaseEnd = 0;
        HRESULT result = AVIERR_OK;
        std::optional<PlatformError> error;
    };

    // Cuts the whole conversion into pieces that threads can convert apart,
    // each writing its own stretch of `out`. Two kinds of conversion can be
    // cut: framed audio whose frames need no resampling (each piece starts
    // some frames early, so that the decoder's state from earlier frames --
    // the MP3 bit reservoir, the transform overlap -- is built up again), and
    // PCM-like audio (each piece starts and ends a quarter second beyond its
    // stretch, on an input frame where the rate ratio gives a whole output
    // frame, so the resampler's filter sees the same neighbourhood as in
    // one run). Returns fewer than two pieces when cutting does not pay.
    std::vector<Piece> PlanPieces(uint8_t* out) const {
        std::vector<Piece> pieces;
        if (!input_.bytes) return pieces;
        const std::span<const std::byte> data = *input_.bytes;
        const unsigned threads = std::min(std::thread::hardware_concurrency(), kMaxPieces);
        if (threads < 2) return pieces;
        const std::size_t frameBytes = target_.nBlockAlign;

        if (choice_.framing == Framing::Parsed && packetIndexUsable_) {
            const std::size_t packets = packetOffsets_.size();
            const std::size_t count = std::min<std::size_t>(threads, packets / kMinPacketsPerPiece);
            const bool reservoir =
                choice_.codecId == AV_CODEC_ID_MP3 || choice_.codecId == AV_CODEC_ID_MP2;
            const std::size_t warmUp = reservoir ? kWarmUpPacketsMpeg : kWarmUpPackets;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t first = packets * i / count;
                const std::size_t end = packets * (i + 1) / count;
                const std::size_t fed = first > warmUp ? first - warmUp : 0;
                const bool last = i + 1 == count;
                // One frame more than the piece's own, for a decoder that holds one back.
                const std::size_t inputEnd =
                    last || end + 1 >= packets ? data.size()
                                               : static_cast<std::size_t>(packetOffsets_[end + 1]);
                const std::size_t inputBegin = static_cast<std::size_t>(packetOffsets_[fed]);
                Piece piece;
                piece.input = data.subspan(inputBegin, inputEnd - inputBegin);
                piece.skipFrames = packetFirstFrames_[first] - packetFirstFrames_[fed];
                const std::int64_t endFrame = last ? frameCount_ : packetFirstFrames_[end];
                piece.keepFrames =
                    std::min<std::int64_t>(endFrame, frameCount_) - packetFirstFrames_[first];
                piece.out = out + static_cast<std::size_t>(packetFirstFrames_[first]) * frameBytes;
                piece.firstPacket = fed;
                piece.firstFrame = packetFirstFrames_[first];
                if (piece.keepFrames < 0) return {};
                pieces.push_back(piece);
            }
            return pieces;
        }

        if (choice_.framing == Framing::SampleFrames) {
            const std::int64_t inRate = format_.samplesPerSec;
            const std::int64_t outRate = target_.nSamplesPerSec;
            const std::int64_t divisor = std::gcd(inRate, outRate);
            const std::int64_t inPeriod = inRate / divisor;    // input frames that give
            const std::int64_t outPeriod = outRate / divisor;  // exactly this many output frames
            const std::int64_t total = sourceFrames_;
            const std::int64_t count =
                std::min<std::int64_t>(threads, total / (inRate * kMinSecondsPerPiece));
            const std::int64_t warmUp =
                inRate == outRate ? 0 : (inRate / 4 + inPeriod - 1) / inPeriod * inPeriod;
            const std::size_t unitBytes = static_cast<std::size_t>(choice_.packetUnitBytes);
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t first = total * i / count / inPeriod * inPeriod;
                const bool last = i + 1 == count;
                const std::int64_t end =
                    last ? total : total * (i + 1) / count / inPeriod * inPeriod;
                const std::int64_t inputBegin = std::max<std::int64_t>(0, first - warmUp);
                const std::int64_t inputEnd = last ? total : std::min(total, end + warmUp);
                const std::int64_t firstOutput = first / inPeriod * outPeriod;
                Piece piece;
                piece.input =
                    data.subspan(static_cast<std::size_t>(inputBegin) * unitBytes,
                                 static_cast<std::size_t>(inputEnd - inputBegin) * unitBytes);
                piece.skipFrames = (first - inputBegin) / inPeriod * outPeriod;
                piece.keepFrames =
                    (last ? frameCount_
                          : std::min<std::int64_t>(end / inPeriod * outPeriod, frameCount_)) -
                    firstOutput;
                piece.out = out + static_cast<std::size_t>(firstOutput) * frameBytes;
                if (piece.keepFrames < 0 || firstOutput > frameCount_) return {};
                pieces.push_back(piece);
            }
        }
        return pieces;
    }

    // Converts the whole stream into `out` in pieces on several threads, if
    // it can be cut (`converted` tells). The output is the same as from one
    // run but for rounding inside the resampler.
    HRESULT ProduceInPieces(uint8_t* out, bool& converted) {
        converted = false;
        if (sourceReleased_)
            return Fail(AVIERR_FILEREAD, ErrorCategory::Internal,
                        "the stream was read in full once and its source given back");
        std::vector<Piece> pieces = PlanPieces(out);
        if (pieces.size() < 2) return AVIERR_OK;
        // The image's pages go back to the system as the pieces read them,
        // when this stream alone holds the image: nothing can read it again.
        release_ = SoleHolderOfSource() && codec::CanReleaseWaveImageData(source_);
        const std::byte* data = input_.bytes->data();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto begin = static_cast<std::size_t>(pieces[i].input.data() - data);
            const std::size_t end = begin + pieces[i].input.size();
            const std::size_t previousEnd =
                i > 0 ? static_cast<std::size_t>(pieces[i - 1].input.data() - data) +
                            pieces[i - 1].input.size()
                      : 0;
            const std::size_t nextBegin =
                i + 1 < pieces.size() ? static_cast<std::size_t>(pieces[i + 1].input.data() - data)
                                      : end;
            pieces[i].releaseBegin = std::max(begin, previousEnd);
            pieces[i].releaseEnd = std::max(pieces[i].releaseBegin, std::min(end, nextBegin));
        }
        if (release_) sourceReleased_ = true;
        std::vector<std::thread> threads;
        std::size_t started = 1;  // piece 0 runs on this thread
        try {
            for (; started < pieces.size(); ++started)
                threads.emplace_back([this, &pieces, started] { RunPiece(pieces[started]); });
        } catch (const std::system_error&) {
            // No more threads to be had: the rest run here.
        }
        RunPiece(pieces[0]);
        for (std::size_t i = started; i < pieces.size(); ++i) RunPiece(pieces[i]);
        for (std::thread& thread : threads) thread.join();
        for (const Piece& piece : pieces) {
            if (piece.result != AVIERR_OK) {
                if (piece.error) SetLastPlatformError(*piece.error);
                return piece.result;
            }
        }
        converted = true;
        position_ = frameCount_;
        pipelineSpent_ = true;
        return AVIERR_OK;
    }

    void RunPiece(Piece& piece) const {
        try {
            piece.result = ConvertPiece(piece);
        } catch (const std::bad_alloc&) {
            piece.result = OutOfMemory("converting audio");
        }
        if (piece.result != AVIERR_OK && LastPlatformError())
            piece.error = *LastPlatformError();  // the error is kept per thread
    }

    // Whether no one but this stream holds a reference to the source.
    bool SoleHolderOfSource() const {
        const ULONG references = source_->AddRef();
        source_->Release();
        return references == 2;
    }

    HRESULT ConvertPiece(const Piece& piece) const {
        SourceInput input{source_, piece.input};
        input.release = release_;
        input.bytesOffset = static_cast<std::size_t>(piece.input.data() - input_.bytes->data());
        input.releaseBegin = piece.releaseBegin;
        input.releaseEnd = piece.releaseEnd;
        Decoder decoder(input, format_, choice_);
        if (const HRESULT result = decoder.Open(); result != AVIERR_OK) return result;
        FramePtr frame(av_frame_alloc());
        if (!frame) return OutOfMemory("a frame");
        std::unique_ptr<Converter> converter;
        std::vector<uint8_t> staging;
        const std::size_t frameBytes = target_.nBlockAlign;
        const unsigned char silence = target_.wBitsPerSample == 8 ? 0x80 : 0;
        std::int64_t skip = piece.skipFrames;
        std::int64_t kept = 0;
        // Framed audio is converted without resampling, so each decoded
        // frame's samples belong at the position its packet was numbered
        // with: a frame the decoder drops leaves silence, not a shift.
        const bool byTimestamp = choice_.framing == Framing::Parsed;
        if (byTimestamp) decoder.Packets().NumberPackets(&packetFirstFrames_, piece.firstPacket);
        std::int64_t framePosition = AV_NOPTS_VALUE;
        const auto keep = [&](int converted) {
            int from = 0;
            if (framePosition != AV_NOPTS_VALUE) {
                std::int64_t position = framePosition - piece.firstFrame;
                if (position + converted <= kept) return;  // warm-up, or already there
                if (position > kept) {
                    const std::int64_t gap = std::min(position, piece.keepFrames) - kept;
                    std::memset(piece.out + static_cast<std::size_t>(kept) * frameBytes, silence,
                                static_cast<std::size_t>(gap) * frameBytes);
                    kept += gap;
                    position = std::max(position, kept);
                }
                from = static_cast<int>(kept - position);
                skip = 0;
            } else if (skip > 0) {
                from = static_cast<int>(std::min<std::int64_t>(skip, converted));
                skip -= from;
            }
            const std::int64_t taken = std::max<std::int64_t>(
                0, std::min<std::int64_t>(converted - from, piece.keepFrames - kept));
            std::memcpy(piece.out + static_cast<std::size_t>(kept) * frameBytes,
                        staging.data() + static_cast<std::size_t>(from) * frameBytes,
                        static_cast<std::size_t>(taken) * frameBytes);
            kept += taken;
        };
        // Drains the converter into the piece; false on a libswresample error.
        const auto drain = [&]() -> int {
            for (;;) {
                const int bound = converter->OutputBound(0);
                staging.resize(static_cast<std::size_t>(bound) * frameBytes);
                const int drained = converter->Drain(staging.data(), bound);
                if (drained <= 0) return drained;
                framePosition = AV_NOPTS_VALUE;  // nothing is held back without resampling
                keep(drained);
            }
        };
        while (kept < piece.keepFrames) {
            bool ended = false;
            if (const HRESULT result = decoder.Next(frame.get(), ended); result != AVIERR_OK)
                return result;
            if (ended) {
                if (converter) {
                    if (const int code = drain(); code < 0)
                        return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", code);
                }
                break;
            }
            if (converter && !converter->Accepts(*frame)) {
                if (const int code = drain(); code < 0)
                    return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", code);
                converter.reset();
            }
            if (!converter) {
                converter = std::make_unique<Converter>();
                if (const HRESULT result = converter->Open(
                        frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                        frame->sample_rate, target_);
                    result != AVIERR_OK)
                    return result;
            }
            const int bound = converter->OutputBound(frame->nb_samples);
            staging.resize(static_cast<std::size_t>(bound) * frameBytes);
            const int converted = converter->Push(*frame, staging.data(), bound);
            framePosition = byTimestamp ? frame->pts : AV_NOPTS_VALUE;
            av_frame_unref(frame.get());
            if (converted < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", converted);
            keep(converted);
        }
        if (decoder.FramesDecoded() == 0)
            return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                        "no audio could be decoded from the source");
        // A damaged frame dropped leaves the piece short: silence to its end.
        std::memset(piece.out + static_cast<std::size_t>(kept) * frameBytes, silence,
                    static_cast<std::size_t>(piece.keepFrames - kept) * frameBytes);
        return AVIERR_OK;
    }

    // Brings the output position to `start`: forwards by converting and
    // dropping, backwards by decoding again from the beginning.
    HRESULT Seek(LONG start) {
        if (sourceReleased_)
            return Fail(AVIERR_FILEREAD, ErrorCategory::Internal,
                        "the stream was read in full once and its source given back");
        if (start < position_ || pipelineSpent_) {
            if (const HRESULT result = Restart(); result != AVIERR_OK) return result;
        }
        std::vector<uint8_t> scratch;
        while (position_ < start) {
            constexpr LONG kDiscardFrames = 16384;
            const LONG frames = std::min(start - position_, kDiscardFrames);
            scratch.resize(static_cast<std::size_t>(frames) * target_.nBlockAlign);
            if (const HRESULT result = Produce(scratch.data(), frames); result != AVIERR_OK)
                return result;
        }
        return AVIERR_OK;
    }

    // Writes the next `frames` output frames at `out` and advances the position.
    HRESULT Produce(uint8_t* out, LONG frames) {
        const std::size_t frameBytes = target_.nBlockAlign;
        LONG done = 0;
        while (done < frames) {
            uint8_t* at = out + static_cast<std::size_t>(done) * frameBytes;
            const int capacity = frames - done;
            if (stagedFrames_ > 0) {
                const int taken = std::min(capacity, stagedFrames_);
                std::memcpy(at,
                            staging_.data() + static_cast<std::size_t>(stagedOffset_) * frameBytes,
                            static_cast<std::size_t>(taken) * frameBytes);
                stagedOffset_ += taken;
                stagedFrames_ -= taken;
                done += taken;
                continue;
            }
            if (phase_ == Phase::Finished) {
                // The decoder delivered less than the length settled up front
                // (a damaged frame dropped): silence to the end.
                std::memset(at, target_.wBitsPerSample == 8 ? 0x80 : 0,
                            static_cast<std::size_t>(capacity) * frameBytes);
                done = frames;
                break;
            }
            if (phase_ == Phase::Draining) {
                int drained = 0;
                if (converter_) {
                    drained = Convert(nullptr, at, capacity);
                    if (drained < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", drained);
                }
                done += std::min(drained, capacity);
                if (drained == 0) {
                    if (decoder_->FramesDecoded() == 0)
                        return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                                    "no audio could be decoded from the source");
                    phase_ = Phase::Finished;
                }
                continue;
            }
            if (!frameHeld_) {
                bool ended = false;
                if (const HRESULT result = decoder_->Next(frame_.get(), ended); result != AVIERR_OK)
                    return result;
                if (ended) {
                    phase_ = Phase::Draining;
                    continue;
                }
                frameHeld_ = true;
            }
            if (converter_ && !converter_->Accepts(*frame_)) {
                // The decoder changed its format mid-stream: finish the old
                // conversion before the new one starts.
                const int drained = Convert(nullptr, at, capacity);
                if (drained < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", drained);
                done += std::min(drained, capacity);
                if (drained == 0) converter_.reset();
                continue;
            }
            if (!converter_) {
                converter_ = std::make_unique<Converter>();
                if (const HRESULT result = converter_->Open(
                        frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format),
                        frame_->sample_rate, target_);
                    result != AVIERR_OK)
                    return result;
            }
            const int pushed = Convert(frame_.get(), at, capacity);
            av_frame_unref(frame_.get());
            frameHeld_ = false;
            if (pushed < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", pushed);
            done += std::min(pushed, capacity);
        }
        position_ += frames;
        return AVIERR_OK;
    }

    // Converts a frame (null: drains the converter) straight into `at` when
    // the output surely fits in `capacity` frames, else into the staging
    // buffer, from which the frames beyond `capacity` are delivered later.
    // Returns the frames converted, or a negative AVERROR code.
    int Convert(const AVFrame* frame, uint8_t* at, int capacity) {
        // libswresample is told of no more room than the bound: it
        // miscounts when told of hundreds of millions of frames.
        const int bound = converter_->OutputBound(frame ? frame->nb_samples : 0);
        if (bound <= capacity)
            return frame ? converter_->Push(*frame, at, bound) : converter_->Drain(at, bound);
        const std::size_t frameBytes = target_.nBlockAlign;
        staging_.resize(static_cast<std::size_t>(bound) * frameBytes);
        const int converted = frame ? converter_->Push(*frame, staging_.data(), bound)
                                    : converter_->Drain(staging_.data(), bound);
        if (converted <= 0) return converted;
        const int direct = std::min(converted, capacity);
        std::memcpy(at, staging_.data(), static_cast<std::size_t>(direct) * frameBytes);
        stagedOffset_ = direct;
        stagedFrames_ = converted - direct;
        return converted;
    }

    PAVISTREAM source_;
    WAVEFORMATEX target_;
    WAVEFORMATEX targetRecord_;  // what ReadFormat delivers: the 16 bytes, cbSize 0
    std::vector<std::byte> formatBytes_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    SourceInput input_;
    LONG frameCount_ = 0;
    LONG position_ = 0;              // the next output frame the pipeline delivers
    bool pipelineSpent_ = false;     // a read in pieces left the pipeline behind
    bool release_ = false;           // pieces give the source image's pages back
    bool sourceReleased_ = false;    // ... and did: the stream cannot be read again
    std::int64_t sourceFrames_ = 0;  // PCM-like sources: sample frames in the input
    bool packetIndexUsable_ = false;
    std::vector<std::int64_t> packetOffsets_;      // framed sources: where each frame starts
    std::vector<std::int64_t> packetFirstFrames_;  // and the output frames before it
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Converter> converter_;
    FramePtr frame_;
    bool frameHeld_ = false;
    Phase phase_ = Phase::Decoding;
    std::vector<uint8_t> staging_;  // converted frames that did not fit the last read
    int stagedOffset_ = 0;
    int stagedFrames_ = 0;
};

}  // namespace

HRESULT MakeConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target, PAVISTREAM* stream) {
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    if (!source) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "no source stream");
    // FFmpeg's libraries would print every damaged frame on standard error;
    // what matters reaches the caller as the last platform error instead.
    static const bool quieted = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quieted;
    auto* made = new (std::nothrow) ConvertingStream(source, target);
    if (!made) return OutOfMemory("a stream");
    if (const HRESULT result = made->PrepareChecked(); result != AVIERR_OK) {
        made->Release();
        return result;
    }
    *stream = made;
    return AVIERR_OK;
}

}  // namespace vexlo
