// The converting stream: decodes a source stream's audio with libavcodec and
// converts it with libswresample to a PCM target (8-bit unsigned or 16-bit
// signed, interleaved, any channel count and rate). This file holds the
// stream itself: its length and its reads. Its parts live beside it:
// FFmpeg's object ownership and errors (ffmpeg_support), the choice of
// decoder (decoder_choice), packets cut from the source's bytes
// (packet_source), the decoder's loop (audio_decoder), the decode-and-convert
// loop that every read drives (conversion_run), the sample conversion
// (resampler), the counting passes that settle the length (length_count),
// the cutting into pieces (piece_plan), the conversion of pieces and the
// threads of a whole read (piece_runner), the pieces converted ahead of other
// reads (piece_window), and the reads of a track converted in one run
// (serial_reads).
//
// The stream's length must be known before its data is read: callers ask for
// Length(), size the buffer from it and read everything in one go. So the
// output frame count is settled when the stream is made, from the source's
// byte count for PCM-like formats, from the frame durations FFmpeg's parser
// reports for MPEG audio, AC-3 and DTS, and from a decoding pass otherwise.
// libswresample's soxr engine delivers round(frames * outRate / inRate)
// frames for a fully drained input, which is the count settled here; should
// the decoder deliver less (a damaged frame dropped), the end is filled with
// silence, and anything past the count is left out, so a read always
// delivers exactly Length() frames.
//
// Where the kind of conversion allows it, the track is cut into pieces
// (piece_plan.h) that are converted apart, and every read is served from
// them: a read of the whole track runs them all on several threads, each
// into its own stretch of the caller's buffer; any other read runs the
// pieces it covers and the next few ahead on threads of its own (piece_window), so
// that reads in order find their pieces converted while the caller was busy
// with the last. Either way a frame's bytes are those of its piece: every
// read gives the bytes a whole read gives there, on any number of cores.
// Where the track cannot be cut, reads run one conversion from the position
// the last read left (from the start again for a read behind it).
//
// The source's bytes come from a WAVE image in place; from the source's
// byte-addressed reads (AudioBytes: an AVI track of any size, or another
// converting stream), fetched by the reading thread for each piece; or
// through its IAVIStream reads. Holding the only reference to a WAVE image,
// a whole read gives the image's memory back as it goes, and the stream
// cannot be read again. Reads report their progress (in output frames) to
// the work monitor of the thread that reads, and stop soon after it is
// cancelled.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/result_too_large.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/conversion_run.h"
#include "platform/codec/converting_stream.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/length_count.h"
#include "platform/codec/length_count_cache.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/piece_plan.h"
#include "platform/codec/piece_runner.h"
#include "platform/codec/piece_window.h"
#include "platform/codec/resampler.h"
#include "platform/codec/serial_reads.h"
#include "platform/codec/wave_format.h"
#include "platform/codec/wave_image_stream.h"

namespace vexlo::codec {
namespace {

// Frames decoded before a piece's own: MPEG audio layer 3 may take its
// bits from up to 511 bytes of earlier frames (a handful of frames at low
// bit rates); the others only overlap one frame with the next.
constexpr std::size_t kWarmUpPacketsMpeg = 12;
constexpr std::size_t kWarmUpPackets = 2;

class ConvertingStream final : public IAVIStream, public AudioBytes {
public:
    ConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target, std::uint64_t maxResultBytes)
        : source_(source), target_(target), maxResultBytes_(maxResultBytes) {
        source_->AddRef();
        std::memset(&targetRecord_, 0, sizeof targetRecord_);
        std::memcpy(&targetRecord_, &target, kPcmFormatBytes);
    }

    ~ConvertingStream() override {
        window_.reset();  // its threads read the source
        source_->Release();
    }

    // Reads and checks the source's format, picks and opens the decoder,
    // settles the output length and plans the pieces. On failure returns the
    // AVIERR_ code with the reason recorded.
    HRESULT Prepare() {
        if (const HRESULT result = ValidateTarget(target_); result != AVIERR_OK) return result;
        LONG formatBytes = 0;
        if (const HRESULT result = source_->ReadFormat(source_->Start(), nullptr, &formatBytes);
            result != AVIERR_OK)
            return result;
        // A WAVEFORMATEX is at most its 18-byte header and 65535 extra bytes.
        formatBytes = std::clamp<LONG>(formatBytes, 0, static_cast<LONG>(kMaxWaveFormatBytes));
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
        if (!input_.bytes) input_.audio = AudioBytesOf(source_);
        input_.packetBegins = input_.bytes   ? codec::WaveImagePacketBegins(source_)
                              : input_.audio ? input_.audio->PacketBegins()
                                             : std::span<const std::uint64_t>{};
        const std::vector<std::byte> firstBytes = SourceReader(input_).Peek(2);
        if (const HRESULT result =
                ChooseDecoder(format_, firstBytes, !input_.packetBegins.empty(), choice_);
            result != AVIERR_OK)
            return result;
        // A film track's timing: silence before it, and what the decoder
        // drops at its start and end, which only a run from the first packet
        // to the last, cut where the packets begin, knows to drop.
        const TrackTiming timing = ReadTrackTiming(formatBytes_);
        choice_.skipStart = timing.skipStart;
        choice_.discardEnd = timing.discardEnd;
        if ((timing.skipStart > 0 || timing.discardEnd > 0) && !input_.packetBegins.empty()) {
            choice_.framing = Framing::Packets;
            choice_.counting = Counting::Decoding;
        }
        silenceFrames_ =
            ScaledFrameCount(timing.leadingSilence, static_cast<int>(format_.samplesPerSec),
                             static_cast<int>(target_.nSamplesPerSec));
        if (const HRESULT result = serial_.Restart(); result != AVIERR_OK) return result;
        if (const HRESULT result = CheckConversion(); result != AVIERR_OK) return result;
        if (const HRESULT result = SettleLength(); result != AVIERR_OK) return result;
        if ((choice_.skipStart == 0 && choice_.discardEnd == 0) || PiecesAtPacketBegins())
            plan_ = PlanPieces();
        return AVIERR_OK;
    }

    LONG Start() override { return 0; }
    LONG Length() override { return frameCount_; }

    // Prepare, with running out of memory turned into its result.
    HRESULT PrepareChecked() {
        try {
            return Prepare();
        } catch (const std::bad_alloc&) { return OutOfMemory("a converting stream"); }
    }

    [[nodiscard]] std::uint64_t AudioByteCount() const override {
        return static_cast<std::uint64_t>(frameCount_) * target_.nBlockAlign;
    }

    [[nodiscard]] HRESULT ReadAudioBytes(std::uint64_t byteOffset,
                                         std::span<std::byte> into) override {
        if (byteOffset > AudioByteCount() || into.size() > AudioByteCount() - byteOffset)
            return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                        "a read of converted bytes past the end of the stream");
        if (into.empty()) return AVIERR_OK;
        const std::uint64_t frameBytes = target_.nBlockAlign;
        const std::uint64_t first = byteOffset / frameBytes;
        const std::uint64_t end = (byteOffset + into.size() + frameBytes - 1) / frameBytes;
        try {
            if (byteOffset % frameBytes == 0 && into.size() % frameBytes == 0)
                return Deliver(first, end - first, into.data());
            std::vector<std::byte> frames(static_cast<std::size_t>((end - first) * frameBytes));
            if (const HRESULT result = Deliver(first, end - first, frames.data());
                result != AVIERR_OK)
                return result;
            std::memcpy(into.data(), frames.data() + (byteOffset - first * frameBytes),
                        into.size());
            return AVIERR_OK;
        } catch (const std::bad_alloc&) { return OutOfMemory("converted audio"); }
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

    // Converts `count` output frames from `first`: from the pieces where the
    // track is cut (all at once on threads for a whole read of an image),
    // else in one run from the position the last read left. Progress and
    // cancel come from whoever reads: the monitor installed on the reading
    // thread. Frames are below frameCount_, a LONG.
    [[nodiscard]] HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                  std::byte* into) override {
        const auto start = static_cast<LONG>(first);
        const auto frames = static_cast<LONG>(count);
        auto* out = reinterpret_cast<uint8_t*>(into);
        monitor_ = CurrentWorkMonitor();
        if (monitor_ && frames > 0)
            monitor_->Begin(WorkPhase::Converting, static_cast<std::uint64_t>(frames));
        if (sourceReleased_)
            return Fail(AVIERR_FILEREAD, ErrorCategory::Internal,
                        "the stream was read in full once and its source given back");
        // The silence before a film track that starts late, then its audio.
        const auto silent =
            static_cast<LONG>(std::clamp<std::int64_t>(silenceFrames_ - start, 0, frames));
        if (silent > 0) {
            FillSilence(out, silent, target_);
            if (monitor_) monitor_->Advance(static_cast<std::uint64_t>(silent));
            if (silent == frames) return AVIERR_OK;
        }
        const auto audioStart = static_cast<LONG>(start + silent - silenceFrames_);
        const LONG audioFrames = frames - silent;
        out += static_cast<std::size_t>(silent) * target_.nBlockAlign;
        if (!plan_.empty()) {
            if (audioStart == 0 && audioFrames == frameCount_ - silenceFrames_ && input_.bytes)
                return ConvertWhole(out);
            return DeliverFromPieces(audioStart, audioFrames, out);
        }
        return serial_.Read(audioStart, audioFrames, out, monitor_);
    }

    // Whether the track is cut where its packets begin and may be decoded
    // in pieces from there: AAC, whose frames overlap only the one before.
    // (Its priming and padding belong to the first and last packets, which
    // only the first and last pieces decode as the track's own.)
    [[nodiscard]] bool PiecesAtPacketBegins() const {
        return choice_.framing == Framing::Packets && choice_.codecId == AV_CODEC_ID_AAC &&
               !input_.packetBegins.empty();
    }

    // A converter for the format the decoder announces, made once up front so
    // that a target libswresample refuses fails the stream's making, not its read.
    HRESULT CheckConversion() {
        const AVCodecContext& context = *serial_.DecoderContext();
        if (context.sample_fmt == AV_SAMPLE_FMT_NONE || context.sample_rate <= 0 ||
            context.ch_layout.nb_channels <= 0)
            return AVIERR_OK;  // known only once frames are decoded
        Converter trial;
        return trial.Open(context.ch_layout, context.sample_fmt, context.sample_rate, target_);
    }

    // The source's data bytes, where they can be known without a read.
    [[nodiscard]] std::optional<std::uint64_t> SourceDataBytes() const {
        if (input_.bytes) return input_.bytes->size();
        if (input_.audio) return input_.audio->AudioByteCount();
        return std::nullopt;
    }

    HRESULT SettleLength() {
        const int outRate = static_cast<int>(target_.nSamplesPerSec);
        OutputCounter counter(outRate);
        // A pass over the track is kept for the next open of the same track
        // in this process (length_count_cache.h).
        std::optional<CountKey> key;
        if (choice_.counting != Counting::ByteCount) key = KeyOfCount(outRate);
        if (key) {
            if (std::optional<SettledCount> kept = KeptCount(*key)) {
                packets_ = std::move(kept->index);
                return SettleCounted(kept->frames);
            }
            CountCountingPass();
        }
        switch (choice_.counting) {
            case Counting::ByteCount: {
                LONG bytes = 0;
                if (const auto dataBytes = SourceDataBytes()) {
                    sourceFrames_ = static_cast<std::int64_t>(
                        *dataBytes / static_cast<std::uint64_t>(choice_.packetUnitBytes));
                } else if (source_->Read(source_->Start(), AVIREADMAX, nullptr, 0, &bytes,
                                         nullptr) == AVIERR_OK &&
                           bytes >= 0) {
                    sourceFrames_ = bytes / choice_.packetUnitBytes;
                } else {
                    return CountByDecoding(input_, format_, choice_, counter);
                }
                counter.Add(sourceFrames_, static_cast<int>(format_.samplesPerSec));
                break;
            }
            case Counting::ParserDuration:
                if (CountConstantFrames(choice_.codecId, input_, outRate, counter, packets_)) break;
                if (const HRESULT result =
                        CountByParser(input_, format_, choice_, outRate, counter, packets_);
                    result != AVIERR_OK)
                    return result;
                break;
            case Counting::Decoding:
                if (const HRESULT result =
                        PiecesAtPacketBegins()
                            ? CountPacketsByDecoding(input_, format_, choice_, counter, packets_)
                            : CountByDecoding(input_, format_, choice_, counter);
                    result != AVIERR_OK)
                    return result;
                break;
        }
        if (key) KeepCount(*key, SettledCount{counter.Total(), packets_});
        return SettleCounted(counter.Total());
    }

    HRESULT SettleCounted(std::int64_t frames) {
        if (frames == 0 && SourceHasBytes())
            return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                        "no audio frames found in the source's data");
        return SetLength(silenceFrames_ + frames);
    }

    // What a count of the track follows from, when the source reads a
    // file's track; none otherwise.
    [[nodiscard]] std::optional<CountKey> KeyOfCount(int outRate) const {
        if (!input_.audio) return std::nullopt;
        std::optional<TrackOrigin> origin = input_.audio->Origin();
        if (!origin) return std::nullopt;
        CountKey key;
        key.origin = *origin;
        key.format = formatBytes_;
        key.codecId = static_cast<int>(choice_.codecId);
        key.framing = static_cast<int>(choice_.framing);
        key.counting = static_cast<int>(choice_.counting);
        key.packetUnitBytes = choice_.packetUnitBytes;
        key.bitsPerCodedSample = choice_.bitsPerCodedSample;
        key.downmixChannels = choice_.downmixChannels;
        key.skipStart = choice_.skipStart;
        key.discardEnd = choice_.discardEnd;
        key.atPacketBegins = PiecesAtPacketBegins();
        key.outRate = outRate;
        key.sourceBytes = input_.audio->AudioByteCount();
        key.packetBeginsDigest = PacketBeginsDigest(input_.packetBegins);
        return key;
    }

    bool SourceHasBytes() {
        if (const auto dataBytes = SourceDataBytes()) return *dataBytes > 0;
        LONG bytes = 0;
        return source_->Read(source_->Start(), AVIREADMAX, nullptr, 0, &bytes, nullptr) ==
                   AVIERR_OK &&
               bytes > 0;
    }

    HRESULT SetLength(std::int64_t frames) {
        const auto maxFrames = static_cast<std::int64_t>(std::min<std::uint64_t>(
            std::numeric_limits<LONG>::max(), maxResultBytes_ / target_.nBlockAlign));
        if (frames > maxFrames) {
            const std::uint64_t limitBytes = std::min<std::uint64_t>(
                maxResultBytes_,
                static_cast<std::uint64_t>(std::numeric_limits<LONG>::max()) * target_.nBlockAlign);
            SetLastPlatformError(ResultTooLargeError(frames, target_, limitBytes));
            return AVIERR_BADSIZE;
        }
        frameCount_ = static_cast<LONG>(frames);
        return AVIERR_OK;
    }

    // The pieces of the whole track, where the kind of conversion and the
    // source allow cutting it (piece_plan.h); empty when it is converted in
    // one run.
    [[nodiscard]] std::vector<PiecePlan> PlanPieces() const {
        const auto dataBytes = SourceDataBytes();
        if (!dataBytes) return {};
        PlanInputs inputs;
        inputs.sourceBytes = *dataBytes;
        inputs.outputFrames = frameCount_ - silenceFrames_;
        inputs.outputFrameBytes = target_.nBlockAlign;
        inputs.outRate = target_.nSamplesPerSec;
        if ((choice_.framing == Framing::Parsed || PiecesAtPacketBegins()) && packets_.usable) {
            inputs.inRate = packets_.rate;
            const bool reservoir =
                choice_.codecId == AV_CODEC_ID_MP3 || choice_.codecId == AV_CODEC_ID_MP2;
            const PacketLayout layout{packets_.offsets, packets_.firstFrames,
                                      reservoir ? kWarmUpPacketsMpeg : kWarmUpPackets};
            return inputs.inRate == inputs.outRate ? PlanFramedPieces(inputs, layout)
                                                   : PlanResampledFramedPieces(inputs, layout);
        }
        if (choice_.framing == Framing::SampleFrames) {
            inputs.inRate = format_.samplesPerSec;
            return PlanPcmPieces(inputs, sourceFrames_,
                                 static_cast<std::size_t>(choice_.packetUnitBytes));
        }
        return {};
    }

    // A read of the whole track from an image: every piece, on several
    // threads, each into its own stretch of `out`. The image's pages go back
    // to the system as the pieces read them, when this stream alone holds
    // the image: nothing can read it again.
    HRESULT ConvertWhole(uint8_t* out) {
        const bool release = SoleHolderOfSource() && codec::CanReleaseWaveImageData(source_);
        if (release) sourceReleased_ = true;
        return ConvertAllPieces(Pieces(), plan_, input_, release, out, monitor_);
    }

    // What every piece of this stream shares.
    [[nodiscard]] PieceConversion Pieces() const {
        return PieceConversion{&format_, &choice_, target_, &packets_.firstFrames};
    }

    // Whether no one but this stream holds a reference to the source.
    bool SoleHolderOfSource() const {
        const ULONG references = source_->AddRef();
        source_->Release();
        return references == 2;
    }

    // Frames [start, start + frames) from the pieces that hold them: those
    // already converted are copied, the others converted now; the pieces
    // after them are set going on the window's threads meanwhile.
    HRESULT DeliverFromPieces(LONG start, LONG frames, uint8_t* out) {
        if (!window_) {
            window_ = std::make_unique<PieceWindow>(
                plan_, target_.nBlockAlign, PieceThreads(monitor_),
                [this](const PiecePlan& plan, std::vector<std::byte>& input) {
                    return FetchPieceInput(plan, input);
                },
                [this](const PiecePlan& plan, std::span<const std::byte> input, uint8_t* into,
                       const std::atomic<bool>& abandoned) {
                    PieceRun run;
                    run.plan = &plan;
                    run.input = PieceInput(input_, plan, input);
                    run.out = into;
                    run.abandoned = &abandoned;  // cancelled by the process, or by the reader
                    return ConvertPiece(Pieces(), run);
                });
        }
        const std::size_t frameBytes = target_.nBlockAlign;
        std::int64_t frame = start;
        const std::int64_t end = std::int64_t{start} + frames;
        while (frame < end) {
            const std::size_t index = PieceOfFrame(plan_, frame);
            if (index >= plan_.size())
                return Fail(AVIERR_INTERNAL, ErrorCategory::Internal,
                            "no piece holds frame " + std::to_string(frame));
            std::span<const uint8_t> converted;
            if (const HRESULT result = window_->Output(index, monitor_, converted);
                result != AVIERR_OK)
                return result;
            const PiecePlan& plan = plan_[index];
            const std::int64_t from = frame - plan.firstOutputFrame;
            const std::int64_t taken =
                std::min(end, plan.firstOutputFrame + plan.keepFrames) - frame;
            std::memcpy(out + static_cast<std::size_t>(frame - start) * frameBytes,
                        converted.data() + static_cast<std::size_t>(from) * frameBytes,
                        static_cast<std::size_t>(taken) * frameBytes);
            if (monitor_) monitor_->Advance(static_cast<std::uint64_t>(taken));
            frame += taken;
        }
        return AVIERR_OK;
    }

    // The input of a piece of a source that is no image, read by offset.
    HRESULT FetchPieceInput(const PiecePlan& plan, std::vector<std::byte>& input) {
        if (input_.bytes) return AVIERR_OK;  // read in place
        input.resize(static_cast<std::size_t>(plan.inputEnd - plan.inputBegin));
        return input_.audio->ReadAudioBytes(plan.inputBegin, input);
    }

    PAVISTREAM source_;
    WAVEFORMATEX target_;
    WAVEFORMATEX targetRecord_;  // what ReadFormat delivers: the 16 bytes, cbSize 0
    std::uint64_t maxResultBytes_;
    std::vector<std::byte> formatBytes_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    SourceInput input_;
    LONG frameCount_ = 0;
    std::int64_t silenceFrames_ = 0;  // output frames of silence before the audio
    std::int64_t sourceFrames_ = 0;   // PCM-like sources: sample frames in the input
    PacketIndex packets_;             // framed sources: where each frame starts
    std::vector<PiecePlan> plan_;     // empty: converted in one run
    WorkMonitor* monitor_ = nullptr;  // the reading thread's, for the read under way

    // A whole read of an image gave the image's pages back: the stream
    // cannot be read again.
    bool sourceReleased_ = false;

    // Other reads of a track in pieces.
    std::unique_ptr<PieceWindow> window_;

    // Reads of a track converted in one run.
    SerialReads serial_{input_, format_, choice_, target_};
};

HRESULT MakeStream(PAVISTREAM source, const WAVEFORMATEX& target, std::uint64_t maxResultBytes,
                   PAVISTREAM* stream) {
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    if (!source) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "no source stream");
    // FFmpeg's libraries would print every damaged frame on standard error;
    // what matters reaches the caller as the last platform error instead.
    static const bool quieted = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quieted;
    auto* made = new (std::nothrow) ConvertingStream(source, target, maxResultBytes);
    if (!made) return OutOfMemory("a stream");
    if (const HRESULT result = made->PrepareChecked(); result != AVIERR_OK) {
        made->Release();
        return result;
    }
    *stream = made;
    return AVIERR_OK;
}

}  // namespace

}  // namespace vexlo::codec

namespace vexlo {

HRESULT MakeConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target, PAVISTREAM* stream) {
    return codec::MakeStream(source, target, kMaxWaveResultBytes, stream);
}

HRESULT MakeConvertingStreamUpTo(PAVISTREAM source, const WAVEFORMATEX& target,
                                 std::uint64_t maxResultBytes, PAVISTREAM* stream) {
    return codec::MakeStream(source, target, maxResultBytes, stream);
}

PlatformError ResultTooLargeError(std::int64_t frames, const WAVEFORMATEX& target,
                                  std::uint64_t maxResultBytes) {
    // The highest rate whose result fits, counted as the resampler counts.
    const std::int64_t rate = target.nSamplesPerSec;
    const auto maxFrames = static_cast<std::int64_t>(maxResultBytes) / target.nBlockAlign;
    auto fittingRate = static_cast<int>(std::min<long double>(
        static_cast<long double>(rate) * maxFrames / static_cast<long double>(frames),
        static_cast<long double>(rate)));
    while (fittingRate > 0 &&
           codec::ScaledFrameCount(frames, static_cast<int>(rate), fittingRate) > maxFrames)
        --fittingRate;
    return ResultTooLargeFailure(frames, target, maxResultBytes, fittingRate);
}

}  // namespace vexlo
