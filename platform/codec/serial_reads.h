// The reads of a track that cannot be cut into pieces: one conversion from the
// source's first byte, which each read takes on from where the last one left
// it (forwards by converting and dropping, backwards by starting again). It
// is for this room's .cpp files only.
#pragma once

#include <memory>

#include "platform/avi/avifile.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/conversion_run.h"

namespace vexlo::codec {

class SerialReads {
public:
    // The arguments are kept by reference: they outlive the reads.
    SerialReads(const SourceInput& input, const WaveFormatInfo& format, const DecoderChoice& choice,
                const WAVEFORMATEX& target)
        : input_(input), format_(format), choice_(choice), target_(target) {}

    // Starts decoding again from the source's first byte; fails as
    // ConversionRun::Open does.
    [[nodiscard]] HRESULT Restart();

    // The decoder's context of the conversion under way (after Restart).
    [[nodiscard]] const AVCodecContext* DecoderContext() const { return run_->DecoderContext(); }

    // Writes output frames [start, start + frames) at `out`, the frames past
    // the decoder's end as silence. Progress of the delivered frames goes to
    // `monitor` (may be null), whose cancel stops the read as
    // ConversionCancelled. Fails with the conversion's errors.
    [[nodiscard]] HRESULT Read(LONG start, LONG frames, uint8_t* out, WorkMonitor* monitor);

private:
    enum class Reporting { Delivered, Skipped };

    HRESULT Seek(LONG start, WorkMonitor* monitor);
    HRESULT Produce(uint8_t* out, LONG frames, Reporting reporting, WorkMonitor* monitor);

    const SourceInput& input_;
    const WaveFormatInfo& format_;
    const DecoderChoice& choice_;
    const WAVEFORMATEX& target_;
    LONG position_ = 0;  // the next output frame the run delivers
    std::unique_ptr<ConversionRun> run_;
    ConvertedBlock staged_;  // converted frames that did not fit the last read
    bool runEnded_ = false;
};

}  // namespace vexlo::codec
