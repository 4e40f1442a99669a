/*
 * Converts the pieces of a planned track, several at once, each into its own stretch of one output
 * buffer. The calling thread and its helpers claim piece numbers from a shared atomic counter, and
 * each piece gets its own input range and its own converter. A piece decodes its warm-up, drops
 * it, and then writes or silences keepFrames frames. Results and error details go into one slot
 * per piece, which are read only after the helpers have been joined.
 */
#include "platform/codec/piece_runner.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/base/platform_error.h"
#include "platform/codec/conversion_run.h"
#include "platform/codec/piece_window.h"

namespace vexlo::codec {
namespace {

constexpr unsigned kMaxPieceThreads = 8;

// Runs `work` on `threads` threads, this one included: as many as can be had.
template <typename Work>
void RunOnThreads(unsigned threads, Work& work) {
    std::vector<std::thread> helpers;
    try {
        // Each thread gets a copy of `work`, so its state must be captured by reference for the
        // threads to share it.
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: the others do the work.
    }
    // This thread works too, so the pieces get done even if no helper could be started. The joins
    // must come before the return, because the helpers still refer to the caller's locals.
    work();
    for (std::thread& helper : helpers) helper.join();
}

// ConvertPiece, with running out of memory turned into its result and the
// failure's detail kept (the last error is kept per thread).
HRESULT RunPiece(const PieceConversion& conversion, const PieceRun& run,
                 std::optional<PlatformError>& error) {
    HRESULT result = AVIERR_OK;
    // An exception that left a helper thread would end the process.
    try {
        result = ConvertPiece(conversion, run);
    } catch (const std::bad_alloc&) { result = OutOfMemory("converting audio"); }
    if (result != AVIERR_OK && LastPlatformError()) error = *LastPlatformError();
    return result;
}

}  // namespace

unsigned PieceThreads(const WorkMonitor* monitor) {
    return ThreadsFor(monitor, std::min(AvailableCores(), kMaxPieceThreads));
}

SourceInput PieceInput(const SourceInput& whole, const PiecePlan& plan,
                       std::span<const std::byte> fetched) {
    SourceInput input;
    input.stream = whole.stream;
    input.bytes = whole.bytes ? whole.bytes->subspan(
                                    static_cast<std::size_t>(plan.inputBegin),
                                    static_cast<std::size_t>(plan.inputEnd - plan.inputBegin))
                              : fetched;
    input.packetBegins = whole.packetBegins;
    // The input now starts inside the track while packetBegins still counts from the track's
    // start; this base relates the two.
    input.packetBase = plan.inputBegin;
    return input;
}

HRESULT ConvertPiece(const PieceConversion& conversion, const PieceRun& run) {
    const PiecePlan& piece = *run.plan;
    const WAVEFORMATEX& target = conversion.target;
    ConversionRun converting(run.input, *conversion.format, *conversion.choice, target);
    if (const HRESULT result = converting.Open(); result != AVIERR_OK) return result;
    // Framed audio is converted without resampling, so each decoded
    // frame's samples belong at the position its packet was numbered
    // with: a frame the decoder drops leaves silence, not a shift.
    const bool byPosition = piece.byPosition;
    if (byPosition) converting.NumberPackets(conversion.packetFirstFrames, piece.firstPacket);
    const std::size_t frameBytes = target.nBlockAlign;
    std::int64_t skip = piece.skipFrames;
    std::int64_t kept = 0;
    while (kept < piece.keepFrames) {
        if (WorkCancelled(run.cancelBy) || (run.abandoned && *run.abandoned))
            return ConversionCancelled();
        ConvertedBlock block;
        if (const HRESULT result = converting.Next(block); result != AVIERR_OK) return result;
        // The input ended early; what is still missing is filled after the loop.
        if (block.frames == 0) break;
        const std::int64_t keptBefore = kept;
        int from = 0;
        if (byPosition && block.position != ConversionRun::kNoPosition) {
            // Relative to the stretch, so warm-up is negative. With firstFrame 10000, a block of
            // 1152 frames at 9500 gives -500: with nothing kept yet, `from` becomes 500 and 652
            // frames are taken.
            std::int64_t position = block.position - piece.firstFrame;
            if (position + block.frames <= kept) continue;  // warm-up, or already there
            if (position > kept) {
                // With 1152 frames kept and a block at 2304, 1152 frames of silence go in first.
                // The cap keeps the silence inside the stretch.
                const std::int64_t gap = std::min(position, piece.keepFrames) - kept;
                FillSilence(run.out + static_cast<std::size_t>(kept) * frameBytes, gap, target);
                kept += gap;
                position = std::max(position, kept);
            }
            from = static_cast<int>(kept - position);
            // The position has already accounted for the warm-up; counting it off again would drop
            // wanted frames.
            skip = 0;
        } else if (skip > 0) {
            // Without positions the warm-up is counted off, across blocks if need be: a skip of
            // 1000 over blocks of 600 drops 600, then 400, and keeps 200 of the second.
            from = static_cast<int>(std::min<std::int64_t>(skip, block.frames));
            skip -= from;
        }
        const std::int64_t taken = std::max<std::int64_t>(
            0, std::min<std::int64_t>(block.frames - from, piece.keepFrames - kept));
        std::memcpy(run.out + static_cast<std::size_t>(kept) * frameBytes,
                    block.data + static_cast<std::size_t>(from) * frameBytes,
                    static_cast<std::size_t>(taken) * frameBytes);
        kept += taken;
        // Counts silence put in for a gap as well as copied frames; with the tail reported below,
        // a finished piece adds up to keepFrames.
        if (run.reportTo && kept > keptBefore)
            run.reportTo->Advance(static_cast<std::uint64_t>(kept - keptBefore));
    }
    if (converting.FramesDecoded() == 0)
        return Fail(AVIERR_BADFORMAT, ErrorCategory::Format,
                    "no audio could be decoded from the source");
    // A damaged frame dropped leaves the piece short: silence to its end.
    FillSilence(run.out + static_cast<std::size_t>(kept) * frameBytes, piece.keepFrames - kept,
                target);
    if (run.reportTo && piece.keepFrames > kept)
        run.reportTo->Advance(static_cast<std::uint64_t>(piece.keepFrames - kept));
    return AVIERR_OK;
}

HRESULT ConvertAllPieces(const PieceConversion& conversion, std::span<const PiecePlan> plan,
                         const SourceInput& whole, bool release, uint8_t* out,
                         WorkMonitor* monitor) {
    std::vector<HRESULT> results(plan.size(), AVIERR_OK);
    std::vector<std::optional<PlatformError>> errors(plan.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // The atomic increment hands each piece to one thread only. A piece claimed after a
        // failure is not started, and its result stays AVIERR_OK.
        for (std::size_t i = next++; i < plan.size() && !failed; i = next++) {
            PieceRun run;
            run.plan = &plan[i];
            run.input = PieceInput(whole, plan[i], {});
            run.input.release = release;
            // The own range is in data offsets of the whole track, so the reader needs to know
            // where its bytes begin. Neighbouring inputs overlap, hence only the own range may be
            // given back.
            run.input.bytesOffset = static_cast<std::size_t>(plan[i].inputBegin);
            run.input.releaseBegin = static_cast<std::size_t>(plan[i].ownBegin);
            run.input.releaseEnd = static_cast<std::size_t>(plan[i].ownEnd);
            // The stretches do not overlap, so the threads write without a lock.
            run.out = out + static_cast<std::size_t>(plan[i].firstOutputFrame) *
                                conversion.target.nBlockAlign;
            run.reportTo = monitor;
            run.cancelBy = monitor;
            run.abandoned = &failed;
            results[i] = RunPiece(conversion, run, errors[i]);
            // Pieces under way see this through `abandoned` before their next block and stop.
            if (results[i] != AVIERR_OK) failed = true;
        }
    };
    RunOnThreads(PieceThreads(monitor), work);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (results[i] == AVIERR_OK) continue;
        // The failure may have been recorded on a helper, whose last error this thread cannot see.
        if (errors[i]) SetLastPlatformError(*errors[i]);
        return results[i];
    }
    return AVIERR_OK;
}

}  // namespace vexlo::codec
