// The pieces of a track (piece_plan.h) converted ahead of the reads that need
// them, on threads of the window's own: the converting stream's reads that
// are not of the whole track, so that a reader going through the track in
// order finds its next pieces converted while it was busy with the last.
// It is for this room's .cpp files only.
//
// The window holds the piece being read, the one before it (the inputs of
// neighbouring pieces overlap, so a reader in order may need it again) and
// up to one piece per thread ahead: memory bounded by the pieces' sizes,
// whatever the track's length. A piece's input is fetched by the reading
// thread, since a source is read by one thread at a time; its conversion
// runs on the window's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/piece_plan.h"

namespace vexlo::codec {

// Records that the work monitor (or the process) asked the conversion to
// stop, and returns AVIERR_USERABORT.
HRESULT ConversionCancelled();

class PieceWindow {
public:
    // Fills `input` with the piece's input bytes (or leaves it empty when the
    // conversion reads them in place). Fails with an AVIERR_ code, the
    // detail recorded.
    using Fetch = std::function<HRESULT(const PiecePlan&, std::vector<std::byte>& input)>;
    // Converts the piece into `out` (keepFrames frames); stops soon, failing,
    // once `abandoned` is set. Fails with an AVIERR_ code, the detail recorded.
    using Convert = std::function<HRESULT(const PiecePlan&, std::span<const std::byte> input,
                                          std::uint8_t* out, const std::atomic<bool>& abandoned)>;

    // `threads`: how many convert at once (at least one is started).
    PieceWindow(std::span<const PiecePlan> plan, std::size_t frameBytes, unsigned threads,
                Fetch fetch, Convert convert);
    ~PieceWindow();
    PieceWindow(const PieceWindow&) = delete;
    PieceWindow& operator=(const PieceWindow&) = delete;

    // The converted frames of piece `index`, valid until the next call: set
    // going with the pieces ahead if need be, and waited for. Fails with the
    // piece's failure (its detail recorded; the pieces are then converted
    // again when read again) or, when `reader` (may be null: the process's
    // request alone) is cancelled meanwhile, as ConversionCancelled.
    [[nodiscard]] HRESULT Output(std::size_t index, const WorkMonitor* reader,
                                 std::span<const std::uint8_t>& frames);

private:
    struct Piece;

    HRESULT Prepare(std::size_t index);
    void Queue(std::size_t index);
    void Drop(std::size_t count);
    void Work();
    template <typename Buffer>
    void KeepSpare(std::vector<Buffer>& spares, Buffer& buffer) const;

    std::span<const PiecePlan> plan_;
    std::size_t frameBytes_;
    Fetch fetch_;
    Convert convert_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable pieceDone_;
    std::deque<std::unique_ptr<Piece>> window_;  // consecutive pieces
    std::deque<Piece*> queue_;                   // of the window, not begun
    std::unordered_set<const Piece*> running_;
    std::vector<std::thread> workers_;
    std::vector<std::vector<std::byte>> spareInputs_;  // of pieces gone, for the next
    std::vector<std::vector<std::uint8_t>> spareOutputs_;
    bool stopping_ = false;
};

}  // namespace vexlo::codec
