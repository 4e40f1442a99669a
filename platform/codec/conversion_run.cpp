// The decode-and-convert loop shared by every read of a converting stream.
#include "platform/codec/conversion_run.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"

namespace vexlo::codec {
namespace {

static_assert(ConversionRun::kNoPosition == AV_NOPTS_VALUE);

// Input frames per conversion call: at most this many, and no more than
// give about as many output frames when the rate goes up. libswresample and
// soxr size their buffers for what one call brings in and out; a long PCM
// packet from a source of a low rate would otherwise have them hold hundreds
// of megabytes.
constexpr std::int64_t kMaxInputFramesPerCall = 65536;
constexpr std::int64_t kMinInputFramesPerCall = 64;

}  // namespace

void FillSilence(uint8_t* out, std::int64_t frames, const WAVEFORMATEX& target) {
    if (frames <= 0) return;
    std::memset(out, target.wBitsPerSample == 8 ? 0x80 : 0,
                static_cast<std::size_t>(frames) * target.nBlockAlign);
}

ConversionRun::ConversionRun(const SourceInput& input, const WaveFormatInfo& format,
                             const DecoderChoice& choice, const WAVEFORMATEX& target)
    : decoder_(input, format, ForTarget(choice, format, target)), target_(target) {}

ConversionRun::~ConversionRun() = default;

HRESULT ConversionRun::Open() {
    frame_.reset(av_frame_alloc());
    if (!frame_) return OutOfMemory("a frame");
    return decoder_.Open();
}

void ConversionRun::NumberPackets(const std::vector<std::int64_t>* positions,
                                  std::size_t firstIndex) {
    decoder_.Packets().NumberPackets(positions, firstIndex);
}

HRESULT ConversionRun::Next(ConvertedBlock& block) {
    block = ConvertedBlock{};
    for (;;) {
        if (phase_ == Phase::Finished) return AVIERR_OK;
        if (phase_ == Phase::Draining) {
            const int drained = converter_ ? ConvertInto(true) : 0;
            if (drained < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", drained);
            if (drained > 0) {
                block = {out_.data(), drained, kNoPosition};
                return AVIERR_OK;
            }
            phase_ = Phase::Finished;
            if (decoder_.FramesDecoded() == 0)
                return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                            "no audio could be decoded from the source");
            return AVIERR_OK;
        }
        if (!frameHeld_) {
            bool ended = false;
            if (const HRESULT result = decoder_.Next(frame_.get(), ended); result != AVIERR_OK)
                return result;
            if (ended) {
                phase_ = Phase::Draining;
                continue;
            }
            frameHeld_ = true;
            frameOffset_ = 0;
        }
        if (converter_ && frameOffset_ == 0 && !converter_->Accepts(*frame_)) {
            // The decoder changed its format mid-stream: finish the old
            // conversion before the new one starts.
            const int drained = ConvertInto(true);
            if (drained < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", drained);
            if (drained > 0) {
                block = {out_.data(), drained, kNoPosition};
                return AVIERR_OK;
            }
            converter_.reset();
        }
        if (!converter_) {
            // Kept only once open: a later call must not convert with a
            // converter that libswresample refused.
            auto converter = std::make_unique<Converter>();
            if (const HRESULT result =
                    converter->Open(frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format),
                                    frame_->sample_rate, target_);
                result != AVIERR_OK)
                return result;
            converter_ = std::move(converter);
            const std::int64_t inRate = std::max(frame_->sample_rate, 1);
            const std::int64_t outRate = target_.nSamplesPerSec;
            maxInputFrames_ = static_cast<int>(
                std::clamp(kMaxInputFramesPerCall * inRate / std::max(outRate, inRate),
                           kMinInputFramesPerCall, kMaxInputFramesPerCall));
        }
        const int first = frameOffset_;
        const std::int64_t position =
            frame_->pts == AV_NOPTS_VALUE ? kNoPosition : frame_->pts + first;
        const int converted = ConvertInto(false);
        if (frameOffset_ >= frame_->nb_samples) {
            av_frame_unref(frame_.get());
            frameHeld_ = false;
        }
        if (converted < 0) return FailFfmpeg(AVIERR_INTERNAL, "swr_convert", converted);
        if (converted > 0) {
            block = {out_.data(), converted, position};
            return AVIERR_OK;
        }
    }
}

int ConversionRun::ConvertInto(bool draining) {
    const int count = draining ? 0 : std::min(frame_->nb_samples - frameOffset_, maxInputFrames_);
    // libswresample is told of no more room than the bound: it miscounts
    // when told of hundreds of millions of frames.
    const int bound = converter_->OutputBound(count);
    const std::size_t bytes = static_cast<std::size_t>(bound) * target_.nBlockAlign;
    if (out_.size() < bytes) out_.resize(bytes);
    if (draining) return converter_->Drain(out_.data(), bound);
    const int converted = converter_->Push(*frame_, frameOffset_, count, out_.data(), bound);
    frameOffset_ += count;
    return converted;
}

}  // namespace vexlo::codec
