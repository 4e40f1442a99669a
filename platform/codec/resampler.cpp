// Converting decoded frames with libswresample (mixing down before
// resampling where that saves work), and counting the frames a drained
// resampler delivers.
#include "platform/codec/resampler.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/avi/avifile.h"

namespace vexlo::codec {
namespace {

// libswresample settings: soxr at 28 bits of precision, the "very high
// quality" class of that library.
constexpr char kResamplerEngine[] = "soxr";
constexpr int kResamplerPrecisionBits = 28;
// The largest channel sum a downmix may give: full scale, as libswresample
// keeps it for integer formats. Every target is integer, so the mixes to
// float on the way (before resampling or rounding) keep it too.
constexpr double kIntegerMixScale = 1.0;
// Planes of a frame that a conversion call takes: one a channel, at most as
// many channels as a source may have.
constexpr int kMaxPlanes = 64;

// The target's channel layout: the source's own when the counts agree (so a
// 5.1 source stays 5.1 in WAVE order), else the default for the count.
void TargetLayout(const AVChannelLayout& sourceLayout, int targetChannels,
                  AVChannelLayout& layout) {
    if (sourceLayout.nb_channels == targetChannels && sourceLayout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &sourceLayout);
    else av_channel_layout_default(&layout, targetChannels);
}

// Whether libswresample, converting without resampling, would drop the low
// bits of integer samples instead of rounding them.
bool TruncatesWhenNarrowing(AVSampleFormat in, AVSampleFormat out) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(in);
    const bool integer = packed == AV_SAMPLE_FMT_U8 || packed == AV_SAMPLE_FMT_S16 ||
                         packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64;
    return integer && av_get_bytes_per_sample(in) > av_get_bytes_per_sample(out);
}

// Float samples in [-1, 1) to the target's integer samples, to the nearest
// step (lrintf rounds ties to even), clipped to the range.
void RoundSamples(const float* from, std::size_t count, AVSampleFormat format, uint8_t* out) {
    if (format == AV_SAMPLE_FMT_U8) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] =
                static_cast<uint8_t>(std::clamp(std::lrintf(from[i] * 128.0f), -128L, 127L) + 128);
        return;
    }
    auto* samples = reinterpret_cast<int16_t*>(out);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<int16_t>(std::clamp(std::lrintf(from[i] * 32768.0f), -32768L, 32767L));
}

}  // namespace

Converter::~Converter() {
    av_channel_layout_uninit(&inLayout_);
    av_channel_layout_uninit(&outLayout_);
}

HRESULT Converter::Open(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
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
    outFormat_ = target.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    const int outRate = static_cast<int>(target.nSamplesPerSec);
    const bool resampling = inRate != outRate;
    // Resampled audio is rounded by libswresample from its float samples.
    rounds_ = !resampling && TruncatesWhenNarrowing(inFormat, outFormat_);
    // Samples that are already the target's (a decoder giving interleaved
    // 16-bit stereo for a 16-bit stereo target) are copied as they are.
    copies_ = !resampling && inFormat == outFormat_ &&
              av_channel_layout_compare(&inLayout_, &outLayout_) == 0;
    const AVSampleFormat outFormat = rounds_ ? AV_SAMPLE_FMT_FLT : outFormat_;

    if (resampling && outLayout_.nb_channels < inLayout_.nb_channels) {
        // Mixed to float, the matrix is kept at the scale an integer
        // target gets (no channel sum beyond full scale), as a direct
        // conversion to the target would have it.
        if (const HRESULT result = MakeContext(mixer_, inLayout_, inFormat, inRate, outLayout_,
                                               AV_SAMPLE_FMT_FLT, inRate);
            result != AVIERR_OK)
            return result;
        return MakeContext(resampler_, outLayout_, AV_SAMPLE_FMT_FLT, inRate, outLayout_, outFormat,
                           outRate);
    }
    return MakeContext(resampler_, inLayout_, inFormat, inRate, outLayout_, outFormat, outRate);
}

bool Converter::Accepts(const AVFrame& frame) const {
    // A layout the decoder gives as a bare count was widened to the
    // default one when this converter was made.
    AVChannelLayout frameLayout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&frameLayout, &frame.ch_layout);
    else av_channel_layout_default(&frameLayout, frame.ch_layout.nb_channels);
    const bool same = frame.format == inFormat_ && frame.sample_rate == inRate_ &&
                      av_channel_layout_compare(&frameLayout, &inLayout_) == 0;
    av_channel_layout_uninit(&frameLayout);
    return same;
}

int Converter::OutputBound(int inputFrames) const {
    // A margin over libswresample's own bound, which leaves out rounding.
    constexpr int kMarginFrames = 64;
    const int bound = swr_get_out_samples(resampler_.get(), inputFrames);
    return std::max(bound, 0) + kMarginFrames;
}

int Converter::Push(const AVFrame& frame, int first, int count, uint8_t* out, int capacity) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? channels : 1;
    if (first < 0 || count < 0 || first + count > frame.nb_samples || planes < 1 ||
        planes > kMaxPlanes)
        return AVERROR(EINVAL);
    const std::size_t step = static_cast<std::size_t>(av_get_bytes_per_sample(format)) *
                             static_cast<std::size_t>(planar ? 1 : channels) *
                             static_cast<std::size_t>(first);
    if (copies_) {
        const int copied = std::min(count, capacity);
        std::memcpy(out, frame.extended_data[0] + step,
                    static_cast<std::size_t>(copied) * static_cast<std::size_t>(channels) *
                        static_cast<std::size_t>(av_get_bytes_per_sample(format)));
        return copied;
    }
    std::array<const uint8_t*, kMaxPlanes> input{};
    for (int plane = 0; plane < planes; ++plane) input[plane] = frame.extended_data[plane] + step;
    const uint8_t* const* from = input.data();
    int inputFrames = count;
    if (mixer_) {
        const std::size_t mixedBytes = static_cast<std::size_t>(inputFrames) *
                                       static_cast<std::size_t>(outLayout_.nb_channels) *
                                       sizeof(float);
        if (mixed_.size() < mixedBytes) mixed_.resize(mixedBytes);
        uint8_t* mixed = mixed_.data();
        // Mixing at one rate gives a frame for every frame: nothing stays behind.
        inputFrames = swr_convert(mixer_.get(), &mixed, inputFrames,
                                  const_cast<const uint8_t**>(from), count);
        if (inputFrames < 0) return inputFrames;
        mixedInput_ = mixed;
        from = &mixedInput_;
    }
    uint8_t* into = OutputArea(out, capacity);
    return Deliver(swr_convert(resampler_.get(), &into, capacity, const_cast<const uint8_t**>(from),
                               inputFrames),
                   out);
}

int Converter::Drain(uint8_t* out, int capacity) {
    if (copies_) return 0;  // nothing is held back
    uint8_t* into = OutputArea(out, capacity);
    return Deliver(swr_convert(resampler_.get(), &into, capacity, nullptr, 0), out);
}

uint8_t* Converter::OutputArea(uint8_t* out, int capacity) {
    if (!rounds_) return out;
    rounding_.resize(static_cast<std::size_t>(capacity) *
                     static_cast<std::size_t>(outLayout_.nb_channels));
    return reinterpret_cast<uint8_t*>(rounding_.data());
}

int Converter::Deliver(int written, uint8_t* out) {
    if (rounds_ && written > 0)
        RoundSamples(
            rounding_.data(),
            static_cast<std::size_t>(written) * static_cast<std::size_t>(outLayout_.nb_channels),
            outFormat_, out);
    return written;
}

HRESULT Converter::MakeContext(ResamplerPtr& context, const AVChannelLayout& inLayout,
                               AVSampleFormat inFormat, int inRate,
                               const AVChannelLayout& outLayout, AVSampleFormat outFormat,
                               int outRate) {
    SwrContext* made = nullptr;
    if (const int code = swr_alloc_set_opts2(
            &made, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
            const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
        code < 0)
        return FailFfmpeg(AVIERR_INTERNAL, "swr_alloc_set_opts2", code);
    context.reset(made);
    if (const int code = av_opt_set_double(made, "rematrix_maxval", kIntegerMixScale, 0); code < 0)
        return FailFfmpeg(AVIERR_INTERNAL, "av_opt_set(rematrix_maxval)", code);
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

std::int64_t ScaledFrameCount(std::int64_t frames, int inRate, int outRate) {
    if (inRate == outRate) return frames;
    // Whole seconds and the rest apart, so that no product overflows.
    const std::uint64_t in = static_cast<unsigned>(inRate);
    const std::uint64_t out = static_cast<unsigned>(outRate);
    const std::uint64_t seconds = static_cast<std::uint64_t>(frames) / in;
    const std::uint64_t rest = static_cast<std::uint64_t>(frames) % in;
    return static_cast<std::int64_t>(seconds * out + (rest * out * 2 + in) / (2 * in));
}

}  // namespace vexlo::codec
