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

}  // namespace vexlo::codec
