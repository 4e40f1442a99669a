// The converting stream: decodes a source stream's audio with libavcodec and
// converts it with libswresample to a PCM target (8-bit unsigned or 16-bit
// signed, interleaved, any channel count and rate). This file holds the
// stream itself; its parts live beside it: FFmpeg's object ownership and
// errors (ffmpeg_support), the choice of decoder (decoder_choice), packets
// cut from the source's bytes (packet_source), the decoder's loop
// (audio_decoder), the decode-and-convert loop that every read drives
// (conversion_run) and the sample conversion (resampler).
//
// The stream's length must be known before its data is read: callers ask for
// Length(), size the buffer from it and read everything in one go. So the
// output frame count is settled when the stream is made, from the source's
// byte count for PCM-like formats, from the frame durations FFmpeg's parser
// reports for MPEG audio, AC-3 and DTS, and from a decoding pass otherwise.
// A data read then decodes and converts, block by bounded block, into the
// caller's buffer; no copy of the converted track is held. libswresample's
// soxr engine delivers round(frames * outRate / inRate) frames for a fully
// drained input, which is the count settled here; should the decoder deliver
// less (a damaged frame dropped), the end is filled with silence, and
// anything past the count is left out, so a read always delivers exactly
// Length() frames.
//
// A read of the whole track (the only read the conversion stages make) is
// cut into pieces that several threads convert at once, where the kind of
// conversion allows it (PlanPieces); the output is the one a single run
// gives. Holding the only reference to a WAVE image, such a read gives the
// image's memory back as it goes, and the stream cannot be read again.
// Reads report their progress (in output frames) to the work monitor of the
// thread that reads, and stop soon after it is cancelled.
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

#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/conversion_run.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/resampler.h"
#include "platform/codec/wave_format.h"
#include "platform/codec/wave_image_stream.h"

namespace vexlo::codec {
namespace {

// A WAVEFORMATEX is at most its 18-byte header and 65535 extra bytes.
constexpr LONG kMaxFormatBytes = static_cast<LONG>(kMaxWaveFormatBytes);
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

// Records that the work monitor (or the process) asked the conversion to stop.
HRESULT Cancelled() {
    SetLastPlatformError(PlatformError{ErrorCategory::Cancelled, std::nullopt,
                                       "the conversion was cancelled", ErrorReason::Cancelled});
    return AVIERR_USERABORT;
}

// Packets or frames of a counting pass between two looks at the work monitor.
constexpr int kCountingStepsPerCancelCheck = 256;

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
// Records how much of the track would fit with this request and which of
// fewer channels, fewer bits or a lower rate would take it whole, and returns
// AVIERR_BADSIZE. Every first stage is at most the source's size or the
// request's, so the stream that fails here is the result's.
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
                          std::to_string(target.wBitsPerSample) + " bits, " + std::to_string(rate) +
                          " Hz), more than a WAVE file holds (" + std::to_string(kMaxBytes) +
                          " bytes); with this request " + DurationText(fittingSeconds) + " fit";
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
        if (const HRESULT result = Restart(); result != AVIERR_OK) return result;
        if (const HRESULT result = CheckConversion(); result != AVIERR_OK) return result;
        return SettleLength();
    }

    LONG Start() override { return 0; }
    LONG Length() override { return frameCount_; }

    // Prepare, with running out of memory turned into its result.
    HRESULT PrepareChecked() {
        try {
            return Prepare();
        } catch (const std::bad_alloc&) { return OutOfMemory("a converting stream"); }
    }

private:
    [[nodiscard]] std::span<const std::byte> Format() const override {
        return {reinterpret_cast<const std::byte*>(&targetRecord_),
                static_cast<std::size_t>(kPcmFormatBytes)};
    }

    [[nodiscard]] std::uint64_t SamplesThatFit(std::uint64_t, std::uint64_t count,
                                               std::uint64_t bufferBytes) const override {
        return std::min<std::uint64_t>(count, bufferBytes / target_.nBlockAlign);
    }

    [[nodiscard]] std::uint64_t ByteCount(std::uint64_t, std::uint64_t count) const override {
        return count * target_.nBlockAlign;
    }

    // Converts `count` output frames from `first`: a read of the whole track
    // in pieces where it can be cut, else in one run from the position the
    // last read left. Progress and cancel come from whoever reads: the monitor
    // installed on the reading thread, passed to the pieces. Frames are below
    // frameCount_, a LONG.
    [[nodiscard]] HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                  std::byte* into) override {
        const auto start = static_cast<LONG>(first);
        const auto frames = static_cast<LONG>(count);
        auto* out = reinterpret_cast<uint8_t*>(into);
        monitor_ = CurrentWorkMonitor();
        if (monitor_ && frames > 0)
            monitor_->Begin(WorkPhase::Converting, static_cast<std::uint64_t>(frames));
        bool converted = false;
        if (start == 0 && frames == frameCount_ && frames > 0) {
            if (const HRESULT result = ProduceInPieces(out, converted); result != AVIERR_OK)
                return result;
        }
        if (converted) return AVIERR_OK;
        if (const HRESULT result = Seek(start); result != AVIERR_OK) return result;
        return Produce(out, frames, Reporting::Delivered);
    }

    // Starts decoding again from the source's first byte.
    HRESULT Restart() {
        run_ = std::make_unique<ConversionRun>(input_, format_, choice_, target_);
        pipelineSpent_ = false;
        runEnded_ = false;
        position_ = 0;
        staged_ = ConvertedBlock{};
        return run_->Open();
    }

    // A converter for the format the decoder announces, made once up front so
    // that a target libswresample refuses fails the stream's making, not its read.
    HRESULT CheckConversion() {
        const AVCodecContext& context = *run_->DecoderContext();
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
        // frame is where the parser says and all have one rate.
        packetIndexUsable_ = input_.bytes.has_value();
        packetOffsets_.clear();
        packetFirstFrames_.clear();
        std::int64_t framesBefore = 0;
        const WorkMonitor* monitor = CurrentWorkMonitor();
        for (int step = 0;; ++step) {
            if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
                return Cancelled();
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
                if (packetOffsets_.empty()) packetRate_ = rate;
                packetIndexUsable_ = rate == packetRate_ && offset >= 0 &&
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
        const WorkMonitor* monitor = CurrentWorkMonitor();
        for (int step = 0;; ++step) {
            if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
                return Cancelled();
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
        bool byPosition = false;       // frames placed by their packets' positions
        std::size_t releaseBegin = 0;  // data bytes no other piece reads
        std::size_t releaseEnd = 0;
        HRESULT result = AVIERR_OK;
        std::optional<PlatformError> error;
    };

    // Cuts the whole conversion into pieces that threads can convert apart,
    // each writing its own stretch of `out`, where the kind of conversion
    // allows it. Returns fewer than two pieces when cutting does not pay.
    std::vector<Piece> PlanPieces(uint8_t* out) const {
        if (!input_.bytes) return {};
        const unsigned threads = ThreadsFor(monitor_, std::min(AvailableCores(), kMaxPieces));
        if (threads < 2) return {};
        if (choice_.framing == Framing::Parsed && packetIndexUsable_)
            return packetRate_ == static_cast<int>(target_.nSamplesPerSec)
                       ? PlanFramedPieces(out, threads)
                       : PlanResampledFramedPieces(out, threads);
        if (choice_.framing == Framing::SampleFrames) return PlanPcmPieces(out, threads);
        return {};
    }

    // Framed audio whose frames need no resampling: each piece starts some
    // frames early, so that the decoder's state from earlier frames (the MP3
    // bit reservoir, the transform overlap) is built up again, and its
    // frames are placed by the positions their packets were numbered with.
    std::vector<Piece> PlanFramedPieces(uint8_t* out, unsigned threads) const {
        std::vector<Piece> pieces;
        const std::span<const std::byte> data = *input_.bytes;
        const std::size_t frameBytes = target_.nBlockAlign;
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
            const std::size_t inputEnd = last || end + 1 >= packets
                                             ? data.size()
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
            piece.byPosition = true;
            if (piece.keepFrames < 0) return {};
            pieces.push_back(piece);
        }
        return pieces;
    }

    // Framed audio at one rate, resampled: cut as PCM-like audio is, at
    // packets whose first input frame gives a whole output frame, each piece
    // fed from a quarter second and the warm-up packets before its stretch
    // to a quarter second beyond it, its output placed by counting.
    std::vector<Piece> PlanResampledFramedPieces(uint8_t* out, unsigned threads) const {
        std::vector<Piece> pieces;
        const std::span<const std::byte> data = *input_.bytes;
        const std::size_t frameBytes = target_.nBlockAlign;
        const std::int64_t inRate = packetRate_;
        const std::int64_t outRate = target_.nSamplesPerSec;
        if (inRate <= 0) return {};
        const std::int64_t divisor = std::gcd(inRate, outRate);
        const std::int64_t inPeriod = inRate / divisor;
        const std::int64_t outPeriod = outRate / divisor;
        const std::vector<std::int64_t>& starts = packetFirstFrames_;
        const std::size_t packets = packetOffsets_.size();
        const std::size_t count = std::min<std::size_t>(threads, packets / kMinPacketsPerPiece);
        if (count < 2) return {};
        const bool reservoir =
            choice_.codecId == AV_CODEC_ID_MP3 || choice_.codecId == AV_CODEC_ID_MP2;
        const std::size_t warmUp = reservoir ? kWarmUpPacketsMpeg : kWarmUpPackets;
        const std::int64_t margin = inRate / 4;
        const auto aligned = [&](std::size_t packet) { return starts[packet] % inPeriod == 0; };
        std::vector<std::size_t> cuts{0};
        for (std::size_t i = 1; i < count; ++i) {
            std::size_t cut = packets * i / count;
            while (cut < packets && !aligned(cut)) ++cut;
            if (cut >= packets || cut <= cuts.back()) return {};
            cuts.push_back(cut);
        }
        cuts.push_back(packets);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t first = cuts[i];
            const std::size_t end = cuts[i + 1];
            const bool last = i + 1 == count;
            std::size_t fed = first;
            while (fed > 0 && starts[first] - starts[fed] < margin) --fed;
            fed = fed > warmUp ? fed - warmUp : 0;
            while (fed > 0 && !aligned(fed)) --fed;
            std::size_t stop = end;
            if (!last) {
                while (stop < packets && starts[stop] < starts[end] + margin) ++stop;
                ++stop;  // one frame more, for a decoder that holds one back
            }
            const std::size_t inputBegin = static_cast<std::size_t>(packetOffsets_[fed]);
            const std::size_t inputEnd = last || stop >= packets
                                             ? data.size()
                                             : static_cast<std::size_t>(packetOffsets_[stop]);
            const std::int64_t firstOutput = starts[first] / inPeriod * outPeriod;
            Piece piece;
            piece.input = data.subspan(inputBegin, inputEnd - inputBegin);
            piece.skipFrames = (starts[first] - starts[fed]) / inPeriod * outPeriod;
            piece.keepFrames =
                (last ? frameCount_
                      : std::min<std::int64_t>(starts[end] / inPeriod * outPeriod, frameCount_)) -
                firstOutput;
            piece.out = out + static_cast<std::size_t>(firstOutput) * frameBytes;
            if (piece.keepFrames < 0 || firstOutput > frameCount_) return {};
            pieces.push_back(piece);
        }
        return pieces;
    }

    // PCM-like audio: each piece starts and ends a quarter second beyond its
    // stretch, on an input frame where the rate ratio gives a whole output
    // frame, so the resampler's filter sees the same neighbourhood as in one
    // run.
    std::vector<Piece> PlanPcmPieces(uint8_t* out, unsigned threads) const {
        std::vector<Piece> pieces;
        const std::span<const std::byte> data = *input_.bytes;
        const std::size_t frameBytes = target_.nBlockAlign;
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
            const std::int64_t end = last ? total : total * (i + 1) / count / inPeriod * inPeriod;
            const std::int64_t inputBegin = std::max<std::int64_t>(0, first - warmUp);
            const std::int64_t inputEnd = last ? total : std::min(total, end + warmUp);
            const std::int64_t firstOutput = first / inPeriod * outPeriod;
            Piece piece;
            piece.input = data.subspan(static_cast<std::size_t>(inputBegin) * unitBytes,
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
        } catch (const std::bad_alloc&) { piece.result = OutOfMemory("converting audio"); }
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
        ConversionRun run(input, format_, choice_, target_);
        if (const HRESULT result = run.Open(); result != AVIERR_OK) return result;
        // Framed audio is converted without resampling, so each decoded
        // frame's samples belong at the position its packet was numbered
        // with: a frame the decoder drops leaves silence, not a shift.
        const bool byPosition = piece.byPosition;
        if (byPosition) run.NumberPackets(&packetFirstFrames_, piece.firstPacket);
        const std::size_t frameBytes = target_.nBlockAlign;
        std::int64_t skip = piece.skipFrames;
        std::int64_t kept = 0;
        while (kept < piece.keepFrames) {
            if (WorkCancelled(monitor_)) return Cancelled();
            ConvertedBlock block;
            if (const HRESULT result = run.Next(block); result != AVIERR_OK) return result;
            if (block.frames == 0) break;
            const std::int64_t keptBefore = kept;
            int from = 0;
            if (byPosition && block.position != ConversionRun::kNoPosition) {
                std::int64_t position = block.position - piece.firstFrame;
                if (position + block.frames <= kept) continue;  // warm-up, or already there
                if (position > kept) {
                    const std::int64_t gap = std::min(position, piece.keepFrames) - kept;
                    FillSilence(piece.out + static_cast<std::size_t>(kept) * frameBytes, gap,
                                target_);
                    kept += gap;
                    position = std::max(position, kept);
                }
                from = static_cast<int>(kept - position);
                skip = 0;
            } else if (skip > 0) {
                from = static_cast<int>(std::min<std::int64_t>(skip, block.frames));
                skip -= from;
            }
            const std::int64_t taken = std::max<std::int64_t>(
                0, std::min<std::int64_t>(block.frames - from, piece.keepFrames - kept));
            std::memcpy(piece.out + static_cast<std::size_t>(kept) * frameBytes,
                        block.data + static_cast<std::size_t>(from) * frameBytes,
                        static_cast<std::size_t>(taken) * frameBytes);
            kept += taken;
            if (monitor_ && kept > keptBefore)
                monitor_->Advance(static_cast<std::uint64_t>(kept - keptBefore));
        }
        if (run.FramesDecoded() == 0)
            return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                        "no audio could be decoded from the source");
        // A damaged frame dropped leaves the piece short: silence to its end.
        FillSilence(piece.out + static_cast<std::size_t>(kept) * frameBytes,
                    piece.keepFrames - kept, target_);
        if (monitor_ && piece.keepFrames > kept)
            monitor_->Advance(static_cast<std::uint64_t>(piece.keepFrames - kept));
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
            if (const HRESULT result = Produce(scratch.data(), frames, Reporting::Skipped);
                result != AVIERR_OK)
                return result;
        }
        return AVIERR_OK;
    }

    enum class Reporting { Delivered, Skipped };

    // Writes the next `frames` output frames at `out` and advances the
    // position. Frames of a block beyond `frames` stay staged for the next call.
    HRESULT Produce(uint8_t* out, LONG frames, Reporting reporting) {
        const std::size_t frameBytes = target_.nBlockAlign;
        LONG done = 0;
        while (done < frames) {
            if (WorkCancelled(monitor_)) return Cancelled();
            uint8_t* at = out + static_cast<std::size_t>(done) * frameBytes;
            if (staged_.frames > 0) {
                const int taken = std::min(frames - done, staged_.frames);
                std::memcpy(at, staged_.data, static_cast<std::size_t>(taken) * frameBytes);
                staged_.data += static_cast<std::size_t>(taken) * frameBytes;
                staged_.frames -= taken;
                done += taken;
                if (monitor_ && reporting == Reporting::Delivered)
                    monitor_->Advance(static_cast<std::uint64_t>(taken));
                continue;
            }
            if (runEnded_) {
                // The decoder delivered less than the length settled up front
                // (a damaged frame dropped): silence to the end.
                FillSilence(at, frames - done, target_);
                if (monitor_ && reporting == Reporting::Delivered)
                    monitor_->Advance(static_cast<std::uint64_t>(frames - done));
                done = frames;
                break;
            }
            if (const HRESULT result = run_->Next(staged_); result != AVIERR_OK) return result;
            if (staged_.frames == 0) runEnded_ = true;
        }
        position_ += frames;
        return AVIERR_OK;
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
    int packetRate_ = 0;  // the one rate of all framed packets, when the index is usable
    std::vector<std::int64_t> packetOffsets_;      // framed sources: where each frame starts
    std::vector<std::int64_t> packetFirstFrames_;  // and the source frames before it
    std::unique_ptr<ConversionRun> run_;           // the serial reads' conversion
    ConvertedBlock staged_;  // converted frames that did not fit the last read
    bool runEnded_ = false;
    WorkMonitor* monitor_ = nullptr;  // the reading thread's, for the read under way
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
