#include "chunk_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "../base/work_monitor.h"
#include "../memory/global_memory.h"

namespace vexlo {
namespace {

// Reads of at least this much tell the file system that a sweep is coming.
constexpr std::uint64_t kSequentialAdviceBytes = 8 << 20;
// Reads of at least this much are split over several threads: on a cold disk
// that keeps several requests in flight, and from the page cache the copying
// is spread over several cores.
constexpr std::uint64_t kParallelReadBytes = 16 << 20;
constexpr unsigned kMaxReadThreads = 4;

ReadFailure CutShort(const ReadResult& read, std::uint64_t requestOffset) {
    std::string why = read.errorNumber ? std::strerror(read.errorNumber)
                                       : "the file ended early (did it shrink?)";
    return {AVIERR_FILEREAD,
            {ErrorCategory::Io, requestOffset + read.byteCount,
             "the audio could not be read: " + why, ErrorReason::InputUnreadable}};
}

ReadFailure CancelledRead() {
    return {AVIERR_USERABORT,
            {ErrorCategory::Cancelled, std::nullopt, "the audio read was cancelled",
             ErrorReason::Cancelled}};
}

// One thread's share of a copy: a run of track bytes, span after span.
class RunReader {
public:
    RunReader(ByteSource& source, const TrackChunks& track, std::uint64_t firstByte, std::byte* into,
              WorkMonitor* monitor, std::atomic<bool>& stop)
        : source_(source), track_(track), firstByte_(firstByte), into_(into), monitor_(monitor),
          stop_(stop) {}

    // Copies track bytes [begin, end). Returns nothing, without finishing,
    // when another run has failed (that run reports).
    std::optional<ReadFailure> Copy(std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t trackByte = begin; trackByte < end;) {
            if (stop_.load(std::memory_order_relaxed)) return std::nullopt;
            if (WorkCancelled(monitor_)) return Stop(CancelledRead());
            const ReadSpan span = PlanReadSpan(track_, trackByte, end, kReadSpanLimits);
            const std::uint64_t spanEnd = span.trackOffset + span.trackBytes;
            if (cold_ && spanEnd < end) {
                // The device is at work already: queue the next request too.
                const ReadSpan next = PlanReadSpan(track_, spanEnd, end, kReadSpanLimits);
                source_.AdviseWillNeed(next.fileOffset, next.fileBytes);
            }
            if (auto failure = Deliver(span)) return Stop(std::move(*failure));
            if (monitor_) monitor_->Advance(span.trackBytes);
            trackByte = spanEnd;
        }
        return std::nullopt;
    }

private:
    std::optional<ReadFailure> Stop(ReadFailure failure) {
        stop_.store(true, std::memory_order_relaxed);
        return failure;
    }

    [[nodiscard]] std::byte* Destination(std::uint64_t trackByte) const {
        return into_ + (trackByte - firstByte_);
    }

    // The piece of chunk `chunk` from track byte `trackByte` up to `end`.
    struct Piece {
        std::uint64_t fileOffset;
        std::uint64_t byteCount;
    };
    [[nodiscard]] Piece PieceAt(std::size_t chunk, std::uint64_t trackByte, std::uint64_t end) const {
        const std::uint64_t within = trackByte - track_.begins[chunk];
        return {track_.chunks[chunk].dataOffset + within,
                std::min(track_.begins[chunk + 1], end) - trackByte};
    }

    std::optional<ReadFailure> Deliver(const ReadSpan& span) {
        if (span.fileBytes == span.trackBytes) {
            // No gap: straight into place, cached or not.
            const ReadResult read = source_.ReadAt(
                span.fileOffset,
                {Destination(span.trackOffset), static_cast<std::size_t>(span.trackBytes)});
            if (read.byteCount != span.trackBytes) return CutShort(read, span.fileOffset);
            return std::nullopt;
        }
        // Piece by piece while the page cache has them.
        const std::uint64_t end = span.trackOffset + span.trackBytes;
        std::uint64_t trackByte = span.trackOffset;
        std::size_t chunk = track_.ChunkOfByte(trackByte);
        while (trackByte < end) {
            const Piece piece = PieceAt(chunk, trackByte, end);
            const ReadResult read = source_.ReadAtIfCached(
                piece.fileOffset,
                {Destination(trackByte), static_cast<std::size_t>(piece.byteCount)});
            trackByte += read.byteCount;
            if (read.byteCount != piece.byteCount) break;
            chunk = track_.ChunkOfByte(std::min(trackByte, end - 1));
        }
        cold_ = trackByte < end;
        if (!cold_) return std::nullopt;

        // The rest of the span in one request, its pieces copied out.
        chunk = track_.ChunkOfByte(trackByte);
        const std::uint64_t requestOffset = PieceAt(chunk, trackByte, end).fileOffset;
        const std::uint64_t requestBytes = span.fileOffset + span.fileBytes - requestOffset;
        if (!scratch_) {
            scratch_.reset(new (std::nothrow) std::byte[kReadSpanLimits.maxSpanBytes]);
            if (!scratch_)
                return ReadFailure{AVIERR_MEMORY,
                                   {ErrorCategory::Memory, std::nullopt,
                                    "no memory for a read buffer", ErrorReason::OutOfMemory}};
        }
        const ReadResult read =
            source_.ReadAt(requestOffset, {scratch_.get(), static_cast<std::size_t>(requestBytes)});
        if (read.byteCount != requestBytes) return CutShort(read, requestOffset);
        while (trackByte < end) {
            const Piece piece = PieceAt(chunk, trackByte, end);
            std::memcpy(Destination(trackByte), scratch_.get() + (piece.fileOffset - requestOffset),
                        static_cast<std::size_t>(piece.byteCount));
            trackByte += piece.byteCount;
            if (trackByte < end) chunk = track_.ChunkOfByte(trackByte);
        }
        return std::nullopt;
    }

    ByteSource& source_;
    const TrackChunks& track_;
    std::uint64_t firstByte_;
    std::byte* into_;
    WorkMonitor* monitor_;
    std::atomic<bool>& stop_;
    std::unique_ptr<std::byte[]> scratch_;  // one span; made at the first cold one
    bool cold_ = false;                     // the last span had to wait for the device
};

}  // namespace

std::size_t TrackChunks::ChunkOfByte(std::uint64_t trackByte) const {
    return static_cast<std::size_t>(std::upper_bound(begins.begin(), begins.end(), trackByte) -
                                    begins.begin() - 1);
}

ReadSpan PlanReadSpan(const TrackChunks& track, std::uint64_t trackByte, std::uint64_t trackEnd,
                      const SpanLimits& limits) {
    std::size_t chunk = track.ChunkOfByte(trackByte);
    const std::uint64_t within = trackByte - track.begins[chunk];
    ReadSpan span;
    span.fileOffset = track.chunks[chunk].dataOffset + within;
    span.trackOffset = trackByte;
    span.trackBytes = std::min({track.chunks[chunk].byteCount - within, trackEnd - trackByte,
                                limits.maxSpanBytes});
    span.fileBytes = span.trackBytes;
    if (span.trackOffset + span.trackBytes < track.begins[chunk + 1]) return span;  // cut
    for (++chunk; chunk < track.chunks.size() && span.trackOffset + span.trackBytes < trackEnd;
         ++chunk) {
        const AudioChunk& next = track.chunks[chunk];
        if (next.byteCount == 0) continue;
        const std::uint64_t fileEnd = span.fileOffset + span.fileBytes;
        if (next.dataOffset < fileEnd) break;  // behind or overlapping: a request of its own
        const std::uint64_t gap = next.dataOffset - fileEnd;
        if (gap > limits.maxGapBytes || span.fileBytes + gap >= limits.maxSpanBytes) break;
        const std::uint64_t piece =
            std::min({std::uint64_t{next.byteCount}, trackEnd - (span.trackOffset + span.trackBytes),
                      limits.maxSpanBytes - span.fileBytes - gap});
        span.fileBytes += gap + piece;
        span.trackBytes += piece;
        if (piece < next.byteCount) break;
    }
    return span;
}

std::optional<ReadFailure> CopyTrackBytes(ByteSource& source, const TrackChunks& track,
                                          std::uint64_t firstByte, std::uint64_t byteCount,
                                          std::byte* into) {
    WorkMonitor* const monitor = CurrentWorkMonitor();
    if (byteCount == 0) return std::nullopt;
    if (WorkCancelled(monitor)) return CancelledRead();
    if (monitor) monitor->Begin(WorkPhase::Reading, byteCount);
    const std::uint64_t endByte = firstByte + byteCount;
    if (byteCount >= kSequentialAdviceBytes) {
        // A fresh buffer of hundreds of megabytes costs more in page faults
        // than the copy itself; huge pages make that a few hundred faults.
        AdviseLargeBuffer(into, static_cast<std::size_t>(byteCount));
        const AudioChunk& first = track.chunks[track.ChunkOfByte(firstByte)];
        const AudioChunk& last = track.chunks[track.ChunkOfByte(endByte - 1)];
        if (last.dataOffset >= first.dataOffset)
            source.AdviseSequential(first.dataOffset,
                                    last.dataOffset + last.byteCount - first.dataOffset);
    }
    const unsigned threadCount =
        byteCount < kParallelReadBytes
            ? 1
            : ThreadsFor(monitor, std::clamp(std::thread::hardware_concurrency(), 1u, kMaxReadThreads));

    // Equal runs of track bytes, one per thread. The runs share nothing but
    // the file, the stop flag and the buffer they write disjoint parts of.
    std::atomic<bool> stop{false};
    std::vector<std::optional<ReadFailure>> failures(threadCount);
    const std::uint64_t share = byteCount / threadCount;
    auto copyRun = [&](unsigned run) {
        const std::uint64_t begin = firstByte + share * run;
        const std::uint64_t end = run + 1 == threadCount ? endByte : begin + share;
        RunReader reader(source, track, firstByte, into, monitor, stop);
        failures[run] = reader.Copy(begin, end);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threadCount - 1);
    unsigned inlineFrom = threadCount;  // runs the calling thread does itself
    for (unsigned run = 1; run < threadCount; ++run) {
        try {
            helpers.emplace_back(copyRun, run);
        } catch (const std::exception&) {
            inlineFrom = run;  // no more threads to be had: do the rest here
            break;
        }
    }
    copyRun(0);
    for (unsigned run = inlineFrom; run < threadCount; ++run) copyRun(run);
    for (auto& helper : helpers) helper.join();
    for (auto& failure : failures)
        if (failure) return std::move(failure);
    return std::nullopt;
}

}  // namespace vexlo
