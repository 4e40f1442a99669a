// The converting stream: decodes a source stream's audio with libavcodec and
// converts it with libswresample to a PCM target (8-bit unsigned or 16-bit
// signed, interleaved, any channel count and rate). This file holds the
// stream itself: its length, its reads and the threads that run pieces of
// it. Its parts live beside it: FFmpeg's object ownership and errors
// (ffmpeg_support), the choice of decoder (decoder_choice), packets cut from
// the source's bytes (packet_source), the decoder's loop (audio_decoder),
// the decode-and-convert loop that every read drives (conversion_run), the
// sample conversion (resampler) and the cutting into pieces (piece_plan).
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
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/conversion_run.h"
#include "platform/codec/converting_stream.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/piece_plan.h"
#include "platform/codec/piece_window.h"
#include "platform/codec/resampler.h"
#include "platform/codec/wave_format.h"
#include "platform/codec/wave_image_stream.h"

namespace vexlo::codec {
namespace {

// Threads that convert pieces of one stream at once.
constexpr unsigned kMaxPieceThreads = 8;
// Frames decoded before a piece's own: MPEG audio layer 3 may take its
// bits from up to 511 bytes of earlier frames (a handful of frames at low
// bit rates); the others only overlap one frame with the next.
constexpr std::size_t kWarmUpPacketsMpeg = 12;
constexpr std::size_t kWarmUpPackets = 2;

// Packets or frames of a counting pass between two looks at the work monitor.
constexpr int kCountingStepsPerCancelCheck = 256;

// Checks, packet by packet in ascending order, that the bytes at an offset of
// the source are those of a packet: reads the source's bytes through its
// AudioBytes in runs and keeps the last run.
class SourceBytesCheck {
public:
    explicit SourceBytesCheck(AudioBytes& audio) : audio_(audio) {}

    [[nodiscard]] bool Matches(std::int64_t offset, const uint8_t* data, std::size_t size) {
        const std::uint64_t total = audio_.AudioByteCount();
        if (offset < 0 || static_cast<std::uint64_t>(offset) > total ||
            total - static_cast<std::uint64_t>(offset) < size)
            return false;
        const auto begin = static_cast<std::uint64_t>(offset);
        if (begin < runBegin_ || begin - runBegin_ + size > run_.size()) {
            runBegin_ = begin;
            run_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
                total - begin, std::max<std::uint64_t>(size, 2 * kReadChunkBytes))));
            if (audio_.ReadAudioBytes(runBegin_, run_) != AVIERR_OK) {
                run_.clear();
                return false;
            }
        }
        return std::memcmp(run_.data() + (begin - runBegin_), data, size) == 0;
    }

private:
    AudioBytes& audio_;
    std::uint64_t runBegin_ = 0;
    std::vector<std::byte> run_;
};

// "2 h 05 min 09 s"
std::string DurationText(std::int64_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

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
        if (const HRESULT result = ChooseDecoder(format_, firstBytes, choice_); result != AVIERR_OK)
            return result;
        if (const HRESULT result = Restart(); result != AVIERR_OK) return result;
        if (const HRESULT result = CheckConversion(); result != AVIERR_OK) return result;
        if (const HRESULT result = SettleLength(); result != AVIERR_OK) return result;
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
        if (!plan_.empty()) {
            if (start == 0 && frames == frameCount_ && input_.bytes) return ConvertWhole(out);
            return DeliverFromPieces(start, frames, out);
        }
        if (const HRESULT result = Seek(start); result != AVIERR_OK) return result;
        return Produce(out, frames, Reporting::Delivered);
    }

    // Starts decoding again from the source's first byte.
    HRESULT Restart() {
        run_ = std::make_unique<ConversionRun>(input_, format_, choice_, target_);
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

    // The source's data bytes, where they can be known without a read.
    [[nodiscard]] std::optional<std::uint64_t> SourceDataBytes() const {
        if (input_.bytes) return input_.bytes->size();
        if (input_.audio) return input_.audio->AudioByteCount();
        return std::nullopt;
    }

    HRESULT SettleLength() {
        const int outRate = static_cast<int>(target_.nSamplesPerSec);
        OutputCounter counter(outRate);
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
        packetIndexUsable_ = input_.bytes.has_value() || input_.audio != nullptr;
        std::optional<SourceBytesCheck> check;
        if (!input_.bytes && input_.audio) check.emplace(*input_.audio);
        packetOffsets_.clear();
        packetFirstFrames_.clear();
        std::int64_t framesBefore = 0;
        const WorkMonitor* monitor = CurrentWorkMonitor();
        for (int step = 0;; ++step) {
            if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
                return ConversionCancelled();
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
                if (packetOffsets_.empty()) packetRate_ = rate;
                const auto size = static_cast<std::size_t>(packet->size);
                packetIndexUsable_ =
                    rate == packetRate_ &&
                    (check ? check->Matches(offset, packet->data, size)
                           : InPlaceMatches(*input_.bytes, offset, packet->data, size));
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

    static bool InPlaceMatches(std::span<const std::byte> data, std::int64_t offset,
                               const uint8_t* packet, std::size_t size) {
        return offset >= 0 && static_cast<std::size_t>(offset) <= data.size() &&
               data.size() - static_cast<std::size_t>(offset) >= size &&
               std::memcmp(data.data() + offset, packet, size) == 0;
    }

    HRESULT CountByDecoding(OutputCounter& counter) {
        Decoder counting(input_, format_, choice_);
        if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
        FramePtr frame(av_frame_alloc());
        if (!frame) return OutOfMemory("a frame");
        const WorkMonitor* monitor = CurrentWorkMonitor();
        for (int step = 0;; ++step) {
            if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
                return ConversionCancelled();
            bool ended = false;
            if (const HRESULT result = counting.Next(frame.get(), ended); result != AVIERR_OK)
                return result;
            if (ended) break;
            counter.Add(frame->nb_samples, frame->sample_rate);
            av_frame_unref(frame.get());
        }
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
        inputs.outputFrames = frameCount_;
        inputs.outputFrameBytes = target_.nBlockAlign;
        inputs.outRate = target_.nSamplesPerSec;
        if (choice_.framing == Framing::Parsed && packetIndexUsable_) {
            inputs.inRate = packetRate_;
            const bool reservoir =
                choice_.codecId == AV_CODEC_ID_MP3 || choice_.codecId == AV_CODEC_ID_MP2;
            const PacketLayout layout{packetOffsets_, packetFirstFrames_,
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

    // One piece to convert: its plan, its input bytes, where its stretch goes.
    struct PieceRun {
        const PiecePlan* plan = nullptr;
        SourceInput input;
        uint8_t* out = nullptr;
        WorkMonitor* reportTo = nullptr;               // progress, or none
        const WorkMonitor* cancelBy = nullptr;         // may be null: the process-wide request
        const std::atomic<bool>* abandoned = nullptr;  // may be null
    };

    // The input of piece `plan` as a span the piece reads in place: a range of
    // the image, or `fetched`.
    [[nodiscard]] SourceInput PieceInput(const PiecePlan& plan,
                                         std::span<const std::byte> fetched) const {
        SourceInput input;
        input.stream = source_;
        input.bytes = input_.bytes ? input_.bytes->subspan(
                                         static_cast<std::size_t>(plan.inputBegin),
                                         static_cast<std::size_t>(plan.inputEnd - plan.inputBegin))
                                   : fetched;
        return input;
    }

    // A read of the whole track from an image: every piece, on several
    // threads, each into its own stretch of `out`. The image's pages go back
    // to the system as the pieces read them, when this stream alone holds
    // the image: nothing can read it again.
    HRESULT ConvertWhole(uint8_t* out) {
        release_ = SoleHolderOfSource() && codec::CanReleaseWaveImageData(source_);
        if (release_) sourceReleased_ = true;
        std::vector<HRESULT> results(plan_.size(), AVIERR_OK);
        std::vector<std::optional<PlatformError>> errors(plan_.size());
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            for (std::size_t i = next++; i < plan_.size() && !failed; i = next++) {
                PieceRun run;
                run.plan = &plan_[i];
                run.input = PieceInput(plan_[i], {});
                run.input.release = release_;
                run.input.bytesOffset = static_cast<std::size_t>(plan_[i].inputBegin);
                run.input.releaseBegin = static_cast<std::size_t>(plan_[i].ownBegin);
                run.input.releaseEnd = static_cast<std::size_t>(plan_[i].ownEnd);
                run.out =
                    out + static_cast<std::size_t>(plan_[i].firstOutputFrame) * target_.nBlockAlign;
                run.reportTo = monitor_;
                run.cancelBy = monitor_;
                run.abandoned = &failed;
                results[i] = RunPiece(run, errors[i]);
                if (results[i] != AVIERR_OK) failed = true;
            }
        };
        RunOnThreads(ThreadsFor(monitor_, std::min(AvailableCores(), kMaxPieceThreads)), work);
        for (std::size_t i = 0; i < plan_.size(); ++i) {
            if (results[i] == AVIERR_OK) continue;
            if (errors[i]) SetLastPlatformError(*errors[i]);
            return results[i];
        }
        return AVIERR_OK;
    }

    // Runs `work` on `threads` threads, this one included: as many as can be had.
    template <typename Work>
    static void RunOnThreads(unsigned threads, Work& work) {
        std::vector<std::thread> helpers;
        try {
            for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the others do the work.
        }
        work();
        for (std::thread& helper : helpers) helper.join();
    }

    // ConvertPiece, with running out of memory turned into its result and
    // the failure's detail kept (the last error is kept per thread).
    HRESULT RunPiece(const PieceRun& run, std::optional<PlatformError>& error) const {
        HRESULT result = AVIERR_OK;
        try {
            result = ConvertPiece(run);
        } catch (const std::bad_alloc&) { result = OutOfMemory("converting audio"); }
        if (result != AVIERR_OK && LastPlatformError()) error = *LastPlatformError();
        return result;
    }

    // Whether no one but this stream holds a reference to the source.
    bool SoleHolderOfSource() const {
        const ULONG references = source_->AddRef();
        source_->Release();
        return references == 2;
    }

    HRESULT ConvertPiece(const PieceRun& run) const {
        const PiecePlan& piece = *run.plan;
        ConversionRun conversion(run.input, format_, choice_, target_);
        if (const HRESULT result = conversion.Open(); result != AVIERR_OK) return result;
        // Framed audio is converted without resampling, so each decoded
        // frame's samples belong at the position its packet was numbered
        // with: a frame the decoder drops leaves silence, not a shift.
        const bool byPosition = piece.byPosition;
        if (byPosition) conversion.NumberPackets(&packetFirstFrames_, piece.firstPacket);
        const std::size_t frameBytes = target_.nBlockAlign;
        std::int64_t skip = piece.skipFrames;
        std::int64_t kept = 0;
        while (kept < piece.keepFrames) {
            if (WorkCancelled(run.cancelBy) || (run.abandoned && *run.abandoned))
                return ConversionCancelled();
            ConvertedBlock block;
            if (const HRESULT result = conversion.Next(block); result != AVIERR_OK) return result;
            if (block.frames == 0) break;
            const std::int64_t keptBefore = kept;
            int from = 0;
            if (byPosition && block.position != ConversionRun::kNoPosition) {
                std::int64_t position = block.position - piece.firstFrame;
                if (position + block.frames <= kept) continue;  // warm-up, or already there
                if (position > kept) {
                    const std::int64_t gap = std::min(position, piece.keepFrames) - kept;
                    FillSilence(run.out + static_cast<std::size_t>(kept) * frameBytes, gap,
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
            std::memcpy(run.out + static_cast<std::size_t>(kept) * frameBytes,
                        block.data + static_cast<std::size_t>(from) * frameBytes,
                        static_cast<std::size_t>(taken) * frameBytes);
            kept += taken;
            if (run.reportTo && kept > keptBefore)
                run.reportTo->Advance(static_cast<std::uint64_t>(kept - keptBefore));
        }
        if (conversion.FramesDecoded() == 0)
            return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                        "no audio could be decoded from the source");
        // A damaged frame dropped leaves the piece short: silence to its end.
        FillSilence(run.out + static_cast<std::size_t>(kept) * frameBytes, piece.keepFrames - kept,
                    target_);
        if (run.reportTo && piece.keepFrames > kept)
            run.reportTo->Advance(static_cast<std::uint64_t>(piece.keepFrames - kept));
        return AVIERR_OK;
    }

    // Frames [start, start + frames) from the pieces that hold them: those
    // already converted are copied, the others converted now; the pieces
    // after them are set going on the window's threads meanwhile.
    HRESULT DeliverFromPieces(LONG start, LONG frames, uint8_t* out) {
        if (!window_) {
            const unsigned threads =
                ThreadsFor(monitor_, std::min(AvailableCores(), kMaxPieceThreads));
            window_ = std::make_unique<PieceWindow>(
                plan_, target_.nBlockAlign, threads,
                [this](const PiecePlan& plan, std::vector<std::byte>& input) {
                    return FetchPieceInput(plan, input);
                },
                [this](const PiecePlan& plan, std::span<const std::byte> input, uint8_t* into,
                       const std::atomic<bool>& abandoned) {
                    PieceRun run;
                    run.plan = &plan;
                    run.input = PieceInput(plan, input);
                    run.out = into;
                    run.abandoned = &abandoned;  // cancelled by the process, or by the reader
                    return ConvertPiece(run);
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

    // Brings the output position of the one-run conversion to `start`:
    // forwards by converting and dropping, backwards by decoding again from
    // the beginning.
    HRESULT Seek(LONG start) {
        if (start < position_) {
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
            if (WorkCancelled(monitor_)) return ConversionCancelled();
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
    std::uint64_t maxResultBytes_;
    std::vector<std::byte> formatBytes_;
    codec::WaveFormatInfo format_;
    DecoderChoice choice_;
    SourceInput input_;
    LONG frameCount_ = 0;
    std::int64_t sourceFrames_ = 0;  // PCM-like sources: sample frames in the input
    bool packetIndexUsable_ = false;
    int packetRate_ = 0;  // the one rate of all framed packets, when the index is usable
    std::vector<std::int64_t> packetOffsets_;      // framed sources: where each frame starts
    std::vector<std::int64_t> packetFirstFrames_;  // and the source frames before it
    std::vector<PiecePlan> plan_;                  // empty: converted in one run
    WorkMonitor* monitor_ = nullptr;               // the reading thread's, for the read under way

    // A whole read of an image.
    bool release_ = false;         // pieces give the source image's pages back
    bool sourceReleased_ = false;  // ... and did: the stream cannot be read again

    // Other reads of a track in pieces.
    std::unique_ptr<PieceWindow> window_;

    // Reads of a track converted in one run.
    LONG position_ = 0;                   // the next output frame the run delivers
    std::unique_ptr<ConversionRun> run_;  // the serial reads' conversion
    ConvertedBlock staged_;               // converted frames that did not fit the last read
    bool runEnded_ = false;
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
    const auto kMaxBytes = static_cast<std::int64_t>(maxResultBytes);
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
    auto fittingRate = static_cast<int>(std::min<long double>(
        static_cast<long double>(rate) * maxFrames / static_cast<long double>(frames),
        static_cast<long double>(rate)));
    while (fittingRate > 0 &&
           codec::ScaledFrameCount(frames, static_cast<int>(rate), fittingRate) > maxFrames)
        --fittingRate;
    if (fittingRate >= static_cast<int>(kMinSamplesPerSec))
        fitting.push_back("a rate of at most " + std::to_string(fittingRate) + " Hz");
    std::string would;
    for (std::size_t i = 0; i < fitting.size(); ++i)
        would += (i == 0 ? "" : i + 1 == fitting.size() ? " or " : ", ") + fitting[i];
    std::string message =
        "the result would be " + std::to_string(frames * frameBytes) + " bytes (" +
        codec::DurationText(frames / rate) + " of " + std::to_string(channels) + " channels, " +
        std::to_string(target.wBitsPerSample) + " bits, " + std::to_string(rate) +
        " Hz), more than a WAVE file holds (" + std::to_string(kMaxBytes) +
        " bytes); with this request " + codec::DurationText(fittingSeconds) + " fit";
    if (!would.empty()) message += "; the whole track fits with " + would;
    return PlatformError{ErrorCategory::Unsupported, std::nullopt, std::move(message),
                         ErrorReason::ResultTooLarge, fittingSeconds};
}

}  // namespace vexlo
