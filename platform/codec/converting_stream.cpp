// The converting stream: decodes a source stream's audio with libavcodec and
// converts it with libswresample to a PCM target (8-bit unsigned or 16-bit
// signed, interleaved, any channel count and rate). This file holds the
// stream itself; its parts live beside it: FFmpeg's object ownership and
// errors (ffmpeg_support), the choice of decoder (decoder_choice), packets
// cut from the source's bytes (packet_source), the decoder's loop
// (audio_decoder) and the sample conversion (resampler).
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
// A read of the whole track (the only read the conversion stages make) is
// cut into pieces that several threads convert at once, where the kind of
// conversion allows it (PlanPieces); the output is the one a single run
// gives. Holding the only reference to a WAVE image, such a read gives the
// image's memory back as it goes, and the stream cannot be read again.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdint>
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
#include "audio_decoder.h"
#include "decoder_choice.h"
#include "ffmpeg_support.h"
#include "packet_source.h"
#include "resampler.h"
#include "wave_format.h"
#include "wave_image_stream.h"

namespace vexlo::codec {
namespace {

// A WAVEFORMATEX is at most its 18-byte header and 65535 extra bytes.
constexpr LONG kMaxFormatBytes = 18 + 65535;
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

// "2 h 05 min 09 s"
std::string DurationText(std::int64_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// A result of `frames` in `target` that its byte count, a 32-bit signed
// number in every reader of the stream and in the WAVE file, cannot hold.
// Records how much of the track would fit with this request and which
// request would take it whole, and returns AVIERR_BADSIZE.
HRESULT ResultTooLarge(std::int64_t frames, const WAVEFORMATEX& target) {
    constexpr std::int64_t kMaxBytes = std::numeric_limits<LONG>::max();
    const std::int64_t rate = target.nSamplesPerSec;
    const std::int64_t channels = target.nChannels;
    const std::int64_t sampleBytes = target.wBitsPerSample / 8;
    const std::int64_t frameBytes = target.nBlockAlign;
    const std::int64_t fittingSeconds = kMaxBytes / frameBytes / rate;
    std::vector<std::string> fitting;
    if (channels > 1 && frames * sampleBytes <= kMaxBytes) fitting.push_back("mono");
    if (sampleBytes > 1 && frames * channels <= kMaxBytes) fitting.push_back("8 bits");
    // The highest rate whose result fits, if one is left above the lowest there is.
    const std::int64_t maxFrames = kMaxBytes / frameBytes;
    auto fittingRate = static_cast<int>(static_cast<long double>(rate) * maxFrames /
                                        static_cast<long double>(frames));
    while (fittingRate > 0 &&
           ScaledFrameCount(frames, static_cast<int>(rate), fittingRate) > maxFrames)
        --fittingRate;
    if (fittingRate >= static_cast<int>(kMinSamplesPerSec))
        fitting.push_back("a rate of at most " + std::to_string(fittingRate) + " Hz");
    std::string would;
    for (std::size_t i = 0; i < fitting.size(); ++i)
        would += (i == 0 ? "" : i + 1 == fitting.size() ? " or " : ", ") + fitting[i];
    std::string message = "the result would be " + std::to_string(frames * frameBytes) +
                          " bytes (" + DurationText(frames / rate) + " of " +
                          std::to_string(channels) + " channels, " +
                          std::to_string(target.wBitsPerSample) + " bits, " +
                          std::to_string(rate) + " Hz), more than a WAVE file holds (" +
                          std::to_string(kMaxBytes) + " bytes); with this request " +
                          DurationText(fittingSeconds) + " fit";
    if (!would.empty()) message += "; the whole track fits with " + would;
    SetLastPlatformError(PlatformError{ErrorCategory::Unsupported, std::nullopt, std::move(message),
                                       ErrorReason::ResultTooLarge, fittingSeconds});
    return AVIERR_BADSIZE;
}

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
        if (frames > maxFrames) return ResultTooLarge(frames, target_);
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

}  // namespace vexlo::codec

namespace vexlo {

HRESULT MakeConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target, PAVISTREAM* stream) {
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    if (!source) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "no source stream");
    // FFmpeg's libraries would print every damaged frame on standard error;
    // what matters reaches the caller as the last platform error instead.
    static const bool quieted = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quieted;
    auto* made = new (std::nothrow) codec::ConvertingStream(source, target);
    if (!made) return codec::OutOfMemory("a stream");
    if (const HRESULT result = made->PrepareChecked(); result != AVIERR_OK) {
        made->Release();
        return result;
    }
    *stream = made;
    return AVIERR_OK;
}

}  // namespace vexlo
