#include "platform/codec/piece_window.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/codec/ffmpeg_support.h"

namespace vexlo::codec {
namespace {

// How often a reader waiting for a piece looks at its work monitor.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(20);

}  // namespace

HRESULT ConversionCancelled() {
    SetLastPlatformError(PlatformError{ErrorCategory::Cancelled, std::nullopt,
                                       "the conversion was cancelled", ErrorReason::Cancelled});
    return AVIERR_USERABORT;
}

struct PieceWindow::Piece {
    std::size_t index = 0;
    std::vector<std::byte> input;
    std::vector<std::uint8_t> output;
    std::atomic<bool> abandoned{false};
    bool done = false;  // guarded by the window's mutex
    HRESULT result = AVIERR_OK;
    std::optional<PlatformError> error;
};

PieceWindow::PieceWindow(std::span<const PiecePlan> plan, std::size_t frameBytes, unsigned threads,
                         Fetch fetch, Convert convert)
    : plan_(plan), frameBytes_(frameBytes), fetch_(std::move(fetch)), convert_(std::move(convert)) {
    try {
        for (unsigned i = 0; i < std::max(threads, 1u); ++i)
            workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        if (workers_.empty()) throw;  // not even one: the read fails
    }
}

PieceWindow::~PieceWindow() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& piece : window_) piece->abandoned = true;
        queue_.clear();
    }
    workAvailable_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

HRESULT PieceWindow::Output(std::size_t index, const WorkMonitor* reader,
                            std::span<const std::uint8_t>& frames) {
    if (const HRESULT result = Prepare(index); result != AVIERR_OK) return result;
    std::unique_lock lock(mutex_);
    Piece* found = nullptr;
    for (const auto& piece : window_)
        if (piece->index == index) found = piece.get();
    if (!found) return Fail(AVIERR_INTERNAL, ErrorCategory::Internal, "a piece was not under way");
    while (!found->done) {
        if (WorkCancelled(reader)) {
            lock.unlock();
            Drop(window_.size());
            return ConversionCancelled();
        }
        pieceDone_.wait_for(lock, kCancelCheckInterval);
    }
    if (found->result != AVIERR_OK) {
        const HRESULT result = found->result;
        if (found->error) SetLastPlatformError(*found->error);
        lock.unlock();
        Drop(window_.size());  // read again, they are converted again
        return result;
    }
    frames = found->output;
    return AVIERR_OK;
}

// Makes the window start at most one piece before `index` and reach as far
// ahead as there are threads.
HRESULT PieceWindow::Prepare(std::size_t index) {
    const std::size_t keepFrom = index > 0 ? index - 1 : 0;
    if (!window_.empty() &&
        (window_.front()->index > index || window_.back()->index + 1 < keepFrom))
        Drop(window_.size());
    std::size_t drop = 0;
    while (drop < window_.size() && window_[drop]->index < keepFrom) ++drop;
    Drop(drop);
    const std::size_t last = std::min(plan_.size() - 1, index + workers_.size());
    for (std::size_t next = window_.empty() ? index : window_.back()->index + 1; next <= last;
         ++next)
        Queue(next);
    return AVIERR_OK;
}

// Fetches the input of piece `index` and hands the piece to the threads. A
// failure to fetch is the piece's failure, told when it is reached.
void PieceWindow::Queue(std::size_t index) {
    auto piece = std::make_unique<Piece>();
    piece->index = index;
    {
        // The buffers of pieces gone before: of about the same size, so that
        // neither the system nor the vector has to clear memory again.
        std::lock_guard lock(mutex_);
        if (!spareInputs_.empty()) {
            piece->input = std::move(spareInputs_.back());
            spareInputs_.pop_back();
        }
        if (!spareOutputs_.empty()) {
            piece->output = std::move(spareOutputs_.back());
            spareOutputs_.pop_back();
        }
    }
    const PiecePlan& plan = plan_[index];
    if (const HRESULT result = fetch_(plan, piece->input); result != AVIERR_OK) {
        piece->result = result;
        if (LastPlatformError()) piece->error = *LastPlatformError();
        piece->done = true;
        piece->input = {};
    }
    piece->output.resize(static_cast<std::size_t>(plan.keepFrames) * frameBytes_);
    Piece* queued = piece.get();
    std::lock_guard lock(mutex_);
    window_.push_back(std::move(piece));
    if (!queued->done) {
        queue_.push_back(queued);
        workAvailable_.notify_one();
    }
}

// Takes the first `count` pieces out of the window: those waiting are not
// begun, those under way stop soon and are waited for.
void PieceWindow::Drop(std::size_t count) {
    if (count == 0) return;
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) window_[i]->abandoned = true;
    std::erase_if(queue_, [](const Piece* piece) { return piece->abandoned.load(); });
    for (std::size_t i = 0; i < count; ++i) {
        while (!window_[i]->done && running_.contains(window_[i].get())) pieceDone_.wait(lock);
    }
    for (std::size_t i = 0; i < count; ++i) {
        KeepSpare(spareInputs_, window_[i]->input);
        KeepSpare(spareOutputs_, window_[i]->output);
    }
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(count));
}

// Keeps a buffer no piece uses any more for the next, up to one for each
// piece the window can hold; the window's mutex is held.
template <typename Buffer>
void PieceWindow::KeepSpare(std::vector<Buffer>& spares, Buffer& buffer) const {
    if (buffer.capacity() == 0 || spares.size() > workers_.size() + 1) return;
    spares.push_back(std::move(buffer));
}

// A thread of the window: converts queued pieces until the window goes.
void PieceWindow::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Piece* piece = queue_.front();
        queue_.pop_front();
        running_.insert(piece);
        lock.unlock();
        std::optional<PlatformError> error;
        HRESULT result = AVIERR_OK;
        try {
            result =
                convert_(plan_[piece->index], piece->input, piece->output.data(), piece->abandoned);
        } catch (const std::bad_alloc&) { result = OutOfMemory("converting audio"); }
        if (result != AVIERR_OK && LastPlatformError()) error = *LastPlatformError();
        lock.lock();
        running_.erase(piece);
        piece->result = result;
        piece->error = std::move(error);
        piece->done = true;
        KeepSpare(spareInputs_, piece->input);
        pieceDone_.notify_all();
    }
}

}  // namespace vexlo::codec
