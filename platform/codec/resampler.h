// Sample conversion: format, channels, rate, with libswresample; and the
// count of output frames that a conversion of a given input delivers.
//
// The converter keeps its channel layouts by value, so this header includes
// libavutil's channel layout and sample format declarations (and nothing
// else of FFmpeg's). It is for this room's .cpp files only.
#pragma once

#include <cstdint>  // before FFmpeg's headers, which need UINT64_C in C++
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "platform/base/win_types.h"
#include "platform/codec/ffmpeg_support.h"

namespace vexlo::codec {

// Converts decoded frames to the target's interleaved samples. When the rate
// changes and there are fewer target channels than source channels, the
// channels are mixed down first and only the target's channels resampled
// (libswresample alone would resample all source channels, three times the
// work for 5.1 to stereo). Every conversion to fewer bits rounds to the
// nearest step, ties to even, so that the result carries no bias: where
// libswresample would cut integer samples short (16 to 8 bits, 32 to 16,
// without resampling), it delivers float and the converter rounds.
class Converter {
public:
    ~Converter();

    // Sets up the conversion from frames in `inLayout`, `inFormat` and
    // `inRate` to `target`. Fails with AVIERR_BADFORMAT when libswresample
    // refuses the pair, AVIERR_INTERNAL (AVIERR_MEMORY) when setting it up fails.
    HRESULT Open(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                 const WAVEFORMATEX& target);

    [[nodiscard]] bool Accepts(const AVFrame& frame) const;

    // Push and Drain write at `out`, which must have room for OutputBound
    // frames, and return how many they wrote, or a negative AVERROR code.
    // (libswresample can hold back output that does not fit, but its soxr
    // engine misbehaves when asked to drain into less room than it has.)

    // The most frames that pushing `inputFrames` frames (0: draining) can give.
    [[nodiscard]] int OutputBound(int inputFrames) const;

    // Converts `count` of the frame's sample frames, from the `first`-th on.
    int Push(const AVFrame& frame, int first, int count, uint8_t* out, int capacity);

    // Ends the input and delivers what is left; 0 once everything is out.
    int Drain(uint8_t* out, int capacity);

private:
    // Where libswresample writes: `out`, or `rounding_` when the converter
    // rounds; Deliver then rounds what was written into `out`.
    uint8_t* OutputArea(uint8_t* out, int capacity);
    int Deliver(int written, uint8_t* out);

    HRESULT MakeContext(ResamplerPtr& context, const AVChannelLayout& inLayout,
                        AVSampleFormat inFormat, int inRate, const AVChannelLayout& outLayout,
                        AVSampleFormat outFormat, int outRate);

    AVChannelLayout inLayout_{};
    AVChannelLayout outLayout_{};
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_NONE;
    int inRate_ = 0;
    bool rounds_ = false;          // libswresample delivers float, rounded here
    bool copies_ = false;          // the samples are the target's already
    std::vector<float> rounding_;  // its float output
    ResamplerPtr mixer_;
    ResamplerPtr resampler_;
    std::vector<uint8_t> mixed_;
    const uint8_t* mixedInput_ = nullptr;
};

// The frame count a drained soxr resampler delivers for `frames` input
// frames: frames * outRate / inRate, rounded to nearest.
[[nodiscard]] std::int64_t ScaledFrameCount(std::int64_t frames, int inRate, int outRate);

// Output frames for runs of source frames at one rate each.
class OutputCounter {
public:
    explicit OutputCounter(int outRate) : outRate_(outRate) {}
    [[nodiscard]] int OutRate() const { return outRate_; }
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

}  // namespace vexlo::codec
