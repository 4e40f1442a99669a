/*
 * Serves reads of converted audio at arbitrary output positions from one forward-only conversion.
 * A read first moves the position to its start, then produces its frames; both steps draw on the
 * same staged block, which is refilled from the run whenever it is empty. Restart must come before
 * the first read, since it creates the run.
 */
#include "platform/codec/serial_reads.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codec/piece_window.h"

namespace vexlo::codec {

HRESULT SerialReads::Restart() {
    run_ = std::make_unique<ConversionRun>(input_, format_, choice_, target_);
    runEnded_ = false;
    position_ = 0;
    // Frames left over from the previous run would otherwise be delivered as the first frames of
    // the new one.
    staged_ = ConvertedBlock{};
    return run_->Open();
}

HRESULT SerialReads::Read(LONG start, LONG frames, uint8_t* out, WorkMonitor* monitor) {
    if (const HRESULT result = Seek(start, monitor); result != AVIERR_OK) return result;
    return Produce(out, frames, Reporting::Delivered, monitor);
}

// Brings the output position to `start`.
HRESULT SerialReads::Seek(LONG start, WorkMonitor* monitor) {
    // A start equal to the position needs neither a restart nor skipping, so consecutive reads
    // carry straight on.
    if (start < position_) {
        if (const HRESULT result = Restart(); result != AVIERR_OK) return result;
    }
    std::vector<uint8_t> scratch;
    while (position_ < start) {
        constexpr LONG kDiscardFrames = 16384;
        // Bounds the scratch buffer however long the skip: from 1000 to 40000 it goes 16384,
        // 16384, then 6232 frames.
        const LONG frames = std::min(start - position_, kDiscardFrames);
        scratch.resize(static_cast<std::size_t>(frames) * target_.nBlockAlign);
        if (const HRESULT result = Produce(scratch.data(), frames, Reporting::Skipped, monitor);
            result != AVIERR_OK)
            return result;
    }
    return AVIERR_OK;
}

// Writes the next `frames` output frames at `out` and advances the position.
// Frames of a block beyond `frames` stay staged for the next call.
HRESULT SerialReads::Produce(uint8_t* out, LONG frames, Reporting reporting, WorkMonitor* monitor) {
    const std::size_t frameBytes = target_.nBlockAlign;
    LONG done = 0;
    while (done < frames) {
        if (WorkCancelled(monitor)) return ConversionCancelled();
        uint8_t* at = out + static_cast<std::size_t>(done) * frameBytes;
        if (staged_.frames > 0) {
            const int taken = std::min(frames - done, staged_.frames);
            std::memcpy(at, staged_.data, static_cast<std::size_t>(taken) * frameBytes);
            staged_.data += static_cast<std::size_t>(taken) * frameBytes;
            staged_.frames -= taken;
            done += taken;
            if (monitor && reporting == Reporting::Delivered)
                monitor->Advance(static_cast<std::uint64_t>(taken));
            continue;
        }
        // Tested only once the staged block is used up, so the last converted frames precede the
        // silence.
        if (runEnded_) {
            // The decoder delivered less than the length settled up front (a
            // damaged frame dropped): silence to the end.
            FillSilence(at, frames - done, target_);
            if (monitor && reporting == Reporting::Delivered)
                monitor->Advance(static_cast<std::uint64_t>(frames - done));
            done = frames;
            break;
        }
        if (const HRESULT result = run_->Next(staged_); result != AVIERR_OK) return result;
        // An empty block with AVIERR_OK marks the end; the flag keeps Next from being called again
        // until Restart.
        if (staged_.frames == 0) runEnded_ = true;
    }
    // Silence counts too, so positions past the decoder's end stay consistent.
    position_ += frames;
    return AVIERR_OK;
}

}  // namespace vexlo::codec
