// One decoding and conversion of a source from its first byte: the decoder,
// the converter (made again when the decoder changes format), and the block
// of converted frames last delivered. The converting stream's serial reads
// and each piece of a whole-track read drive one of these each. It is for
// this room's .cpp files only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/codec/audio_decoder.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/resampler.h"
#include "platform/codec/wave_format.h"

namespace vexlo::codec {

// Converted frames, valid until the run's next call.
struct ConvertedBlock {
    const uint8_t* data = nullptr;
    int frames = 0;
    // Framed sources numbered with NumberPackets: the output position of the
    // block's first frame, from its packet; else kNoPosition.
    std::int64_t position = 0;
};

class ConversionRun {
public:
    static constexpr std::int64_t kNoPosition = INT64_MIN;

    ConversionRun(const SourceInput& input, const WaveFormatInfo& format,
                  const DecoderChoice& choice, const WAVEFORMATEX& target);
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Opens the decoder; fails as Decoder::Open does.
    [[nodiscard]] HRESULT Open();

    // Gives each parsed packet, from the `firstIndex`-th on, its output frame
    // position from `positions`; the blocks then carry it.
    void NumberPackets(const std::vector<std::int64_t>* positions, std::size_t firstIndex);

    // The next converted frames; a block of 0 frames once everything is out.
    // A frame is converted in blocks of a bounded number of input frames, so
    // that no source rate or packet size makes the converter's buffers grow.
    // Fails with the decoder's errors, the converter's (AVIERR_BADFORMAT for
    // a format libswresample refuses), AVIERR_INTERNAL when libswresample
    // fails, and AVIERR_BADFORMAT when the source ends without one decoded
    // frame.
    [[nodiscard]] HRESULT Next(ConvertedBlock& block);

    [[nodiscard]] std::int64_t FramesDecoded() const { return decoder_.FramesDecoded(); }
    [[nodiscard]] const AVCodecContext* DecoderContext() const { return decoder_.Context(); }

private:
    enum class Phase { Decoding, Draining, Finished };

    // Converts the next block of the held frame, or drains (no frame held).
    [[nodiscard]] int ConvertInto(bool draining);

    Decoder decoder_;
    WAVEFORMATEX target_;
    FramePtr frame_;
    bool frameHeld_ = false;
    int frameOffset_ = 0;  // input frames of the held frame already converted
    std::unique_ptr<Converter> converter_;
    int maxInputFrames_ = 0;  // per conversion call, for the converter's rates
    std::vector<uint8_t> out_;
    Phase phase_ = Phase::Decoding;
};

// Fills `frames` frames of the target format with silence (0x80 for
// unsigned 8-bit samples, 0 for 16-bit ones).
void FillSilence(uint8_t* out, std::int64_t frames, const WAVEFORMATEX& target);

}  // namespace vexlo::codec
