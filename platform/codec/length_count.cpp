#include "platform/codec/length_count.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "platform/avi/audio_bytes.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/audio_decoder.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/piece_window.h"

namespace vexlo::codec {
namespace {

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

bool InPlaceMatches(std::span<const std::byte> data, std::int64_t offset, const uint8_t* packet,
                    std::size_t size) {
    return offset >= 0 && static_cast<std::size_t>(offset) <= data.size() &&
           data.size() - static_cast<std::size_t>(offset) >= size &&
           std::memcmp(data.data() + offset, packet, size) == 0;
}

}  // namespace

HRESULT CountByParser(const SourceInput& input, const WaveFormatInfo& format,
                      const DecoderChoice& choice, int outRate, OutputCounter& counter,
                      PacketIndex& index) {
    Decoder counting(input, format, choice);
    if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return OutOfMemory("a packet");
    OutputCounter parsed(outRate);
    index.usable = input.bytes.has_value() || input.audio != nullptr;
    std::optional<SourceBytesCheck> check;
    if (!input.bytes && input.audio) check.emplace(*input.audio);
    index.offsets.clear();
    index.firstFrames.clear();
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
            index.usable = false;
            return CountByDecoding(input, format, choice, counter);
        }
        if (index.usable) {
            const std::int64_t offset = counting.Packets().LastParsedOffset();
            if (index.offsets.empty()) index.rate = rate;
            const auto size = static_cast<std::size_t>(packet->size);
            index.usable = rate == index.rate &&
                           (check ? check->Matches(offset, packet->data, size)
                                  : InPlaceMatches(*input.bytes, offset, packet->data, size));
            index.offsets.push_back(offset);
            index.firstFrames.push_back(framesBefore);
        }
        av_packet_unref(packet.get());
        framesBefore += duration;
        parsed.Add(duration, rate);
    }
    if (!index.usable) {
        index.offsets.clear();
        index.firstFrames.clear();
    }
    counter = parsed;
    return AVIERR_OK;
}

HRESULT CountByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                        const DecoderChoice& choice, OutputCounter& counter) {
    Decoder counting(input, format, choice);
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

namespace {

// Packets decoded to learn a track's frames per packet before the rest is
// taken to hold as many.
constexpr std::int64_t kPacketsToLearnFrom = 16;

}  // namespace

HRESULT CountPacketsByDecoding(const SourceInput& input, const WaveFormatInfo& format,
                               const DecoderChoice& choice, OutputCounter& counter,
                               PacketIndex& index) {
    // Most tracks (AAC) decode every packet to one frame of one size: the
    // first packets tell it, and the rest of the count follows without
    // decoding them (a damaged packet that decodes to less is then silence).
    if (const HRESULT result = CountPackets(input, format, choice, counter, index, true);
        result != AVIERR_OK || index.usable)
        return result;
    counter = OutputCounter(counter.OutRate());
    return CountPackets(input, format, choice, counter, index, false);
}

HRESULT CountPackets(const SourceInput& input, const WaveFormatInfo& format,
                     const DecoderChoice& choice, OutputCounter& counter, PacketIndex& index,
                     bool quick) {
    // Each packet is numbered in the high bits of its timestamp, so that a
    // frame tells its packet even when a skip has moved its timestamp.
    constexpr int kNumberShift = 32;
    const std::size_t packets = input.packetBegins.size();
    std::vector<std::int64_t> numbers(packets);
    for (std::size_t k = 0; k < packets; ++k)
        numbers[k] = static_cast<std::int64_t>(k) << kNumberShift;
    Decoder counting(input, format, choice);
    if (const HRESULT result = counting.Open(); result != AVIERR_OK) return result;
    counting.Packets().NumberPackets(&numbers, 0);
    FramePtr frame(av_frame_alloc());
    if (!frame) return OutOfMemory("a frame");
    std::vector<std::int64_t> framesOf(packets, 0);
    index.usable = packets > 0;
    index.rate = 0;
    std::int64_t lastPacket = -1;
    const WorkMonitor* monitor = CurrentWorkMonitor();
    for (int step = 0;; ++step) {
        if (step % kCountingStepsPerCancelCheck == 0 && WorkCancelled(monitor))
            return ConversionCancelled();
        bool ended = false;
        if (const HRESULT result = counting.Next(frame.get(), ended); result != AVIERR_OK)
            return result;
        if (ended) break;
        counter.Add(frame->nb_samples, frame->sample_rate);
        if (index.usable) {
            const std::int64_t packet =
                frame->pts == AV_NOPTS_VALUE || frame->pts < 0 ? -1 : frame->pts >> kNumberShift;
            if (index.rate == 0) index.rate = frame->sample_rate;
            index.usable = packet > lastPacket && static_cast<std::size_t>(packet) < packets &&
                           frame->sample_rate == index.rate;
            if (index.usable) framesOf[static_cast<std::size_t>(packet)] += frame->nb_samples;
            lastPacket = packet;
        }
        av_frame_unref(frame.get());
        if (quick && lastPacket >= kPacketsToLearnFrom) break;
    }
    if (quick) {
        // One frame size after the first packets (which the priming may
        // shorten), at the track's own rate; else the whole pass decides.
        const std::int64_t size = index.usable && lastPacket >= kPacketsToLearnFrom
                                      ? framesOf[static_cast<std::size_t>(lastPacket)]
                                      : 0;
        bool constant = size > 0 && index.rate == static_cast<int>(format.samplesPerSec) &&
                        choice.skipStart < size * 4;
        for (std::int64_t k = 4; constant && k <= lastPacket; ++k)
            constant = framesOf[static_cast<std::size_t>(k)] == size;
        std::int64_t learnt = 0;
        for (std::int64_t k = 0; k < 4 && constant; ++k)
            learnt += framesOf[static_cast<std::size_t>(k)];
        constant = constant && learnt == 4 * size - static_cast<std::int64_t>(choice.skipStart);
        if (!constant) {
            index.usable = false;
            return AVIERR_OK;
        }
        const std::int64_t skip = choice.skipStart;
        index.offsets.clear();
        index.firstFrames.clear();
        index.offsets.reserve(packets);
        index.firstFrames.reserve(packets);
        for (std::size_t k = 0; k < packets; ++k) {
            index.offsets.push_back(static_cast<std::int64_t>(input.packetBegins[k]));
            index.firstFrames.push_back(
                std::max<std::int64_t>(0, static_cast<std::int64_t>(k) * size - skip));
        }
        const std::int64_t total =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(packets) * size - skip -
                                          static_cast<std::int64_t>(choice.discardEnd));
        counter = OutputCounter(counter.OutRate());
        counter.Add(total, index.rate);
        return AVIERR_OK;
    }
    index.offsets.clear();
    index.firstFrames.clear();
    if (!index.usable) return AVIERR_OK;
    index.offsets.reserve(packets);
    index.firstFrames.reserve(packets);
    std::int64_t before = 0;
    for (std::size_t k = 0; k < packets; ++k) {
        index.offsets.push_back(static_cast<std::int64_t>(input.packetBegins[k]));
        index.firstFrames.push_back(before);
        before += framesOf[k];
    }
    return AVIERR_OK;
}

}  // namespace vexlo::codec
