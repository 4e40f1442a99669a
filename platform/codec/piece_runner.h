// Converting the pieces of a track (piece_plan.h): one piece from its input
// into its own stretch of the output, and every piece of a whole read on
// several threads. The whole read of an image and the piece window
// (piece_window.h) both run their pieces through here, so that a frame's
// bytes are those of its piece however the track is read. It is for this
// room's .cpp files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/avi/avifile.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/decoder_choice.h"
#include "platform/codec/packet_source.h"
#include "platform/codec/piece_plan.h"
#include "platform/codec/wave_format.h"

namespace vexlo::codec {

// What every piece of one stream's track shares.
struct PieceConversion {
    const WaveFormatInfo* format = nullptr;
    const DecoderChoice* choice = nullptr;
    WAVEFORMATEX target{};
    // Framed sources converted by position: the source frames before each
    // parsed packet.
    const std::vector<std::int64_t>* packetFirstFrames = nullptr;
};

// One piece to convert: its plan, its input bytes, where its stretch goes.
struct PieceRun {
    const PiecePlan* plan = nullptr;
    SourceInput input;
    uint8_t* out = nullptr;
    WorkMonitor* reportTo = nullptr;               // progress, or none
    const WorkMonitor* cancelBy = nullptr;         // may be null: the process-wide request
    const std::atomic<bool>* abandoned = nullptr;  // may be null
};

// Threads that convert pieces of one stream at once, for work watched by
// `monitor` (may be null).
[[nodiscard]] unsigned PieceThreads(const WorkMonitor* monitor);

// The input of piece `plan` of `whole` as a span the piece reads in place: a
// range of the image `whole` reads in place, or `fetched`.
[[nodiscard]] SourceInput PieceInput(const SourceInput& whole, const PiecePlan& plan,
                                     std::span<const std::byte> fetched);

// Converts the piece's keepFrames frames into run.out: the frames before its
// own are decoded and dropped, a frame the decoder drops leaves silence.
// Stops, failing as ConversionCancelled, once run.cancelBy is cancelled or
// run.abandoned set. Fails with the conversion's errors, and with
// AVIERR_BADFORMAT when nothing of the piece can be decoded.
[[nodiscard]] HRESULT ConvertPiece(const PieceConversion& conversion, const PieceRun& run);

// Every piece of `plan` from the image `whole` reads in place, on up to
// PieceThreads(monitor) threads, each into its own stretch of `out`; the
// pieces give the image's pages back as they go when `release` is set.
// Progress goes to `monitor`, which may cancel. On failure the first failing
// piece's result is returned with its detail recorded on this thread.
[[nodiscard]] HRESULT ConvertAllPieces(const PieceConversion& conversion,
                                       std::span<const PiecePlan> plan, const SourceInput& whole,
                                       bool release, uint8_t* out, WorkMonitor* monitor);

}  // namespace vexlo::codec
