#include "platform/avi/chunk_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/byte_writer.h"
#include "platform/base/work_monitor.h"
#include "platform/memory/global_memory.h"

namespace vexlo {
namespace {

// Reads of at least this much tell the file system that a sweep is coming;
// its readahead then keeps each thread's next requests in flight. (Asking for
// the next span ahead with POSIX_FADV_WILLNEED as well made cold reads slower.)
constexpr std::uint64_t kSequentialAdviceBytes = 8 << 20;
// Reads of at least this much are split over several threads: on a cold disk
// that keeps several requests in flight, and from the page cache the copying
// is spread over several cores.
constexpr std::uint64_t kParallelReadBytes = 16 << 20;
constexpr unsigned kMaxReadThreads = 4;
// From the page cache, pieces this close are read with one call, the bytes
// between them copied and thrown away: cheaper than a call of their own.
constexpr std::size_t kMaxDiscardedGapBytes = 4096;
constexpr std::size_t kMaxBuffersPerCachedRead = 128;
constexpr std::uint32_t kColdSpansPerCacheTry = 8;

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
    RunReader(ByteSource& source, const TrackChunks& track, std::uint64_t firstByte,
              std::byte* into, WorkMonitor* monitor, std::atomic<bool>& stop)
        : source_(source),
          track_(track),
          firstByte_(firstByte),
          into_(into),
          monitor_(monitor),
          stop_(stop) {}

    // Copies track bytes [begin, end). Returns nothing, without finishing,
    // when another run has failed (that run reports).
    std::optional<ReadFailure> Copy(std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t trackByte = begin; trackByte < end;) {
            if (stop_.load(std::memory_order_relaxed)) return std::nullopt;
            if (WorkCancelled(monitor_)) return Stop(CancelledRead());
            const ReadSpan span = PlanReadSpan(track_, trackByte, end, kReadSpanLimits);
            const std::uint64_t spanEnd = span.trackOffset + span.trackBytes;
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
    [[nodiscard]] Piece PieceAt(std::size_t chunk, std::uint64_t trackByte,
                                std::uint64_t end) const {
        const std::uint64_t within = trackByte - track_.begins[chunk];
        return {track_.chunks[chunk].dataOffset + within,
                std::min(track_.begins[chunk + 1], end) - trackByte};
    }

    // Reads pieces from track byte `trackByte` on (below `end`, in one span)
    // that lie at most kMaxDiscardedGapBytes apart, with one call, from the
    // page cache only. Returns the track bytes delivered; *complete tells
    // whether that is all that was asked.
    std::uint64_t ReadCachedPieces(std::uint64_t trackByte, std::uint64_t end, bool* complete) {
        std::array<std::span<std::byte>, kMaxBuffersPerCachedRead> buffers;
        std::size_t bufferCount = 0;
        std::size_t chunk = track_.ChunkOfByte(trackByte);
        Piece piece = PieceAt(chunk, trackByte, end);
        const std::uint64_t fileOffset = piece.fileOffset;
        for (std::uint64_t at = trackByte;;) {
            buffers[bufferCount++] = {Destination(at), static_cast<std::size_t>(piece.byteCount)};
            at += piece.byteCount;
            if (at >= end || bufferCount + 2 > buffers.size()) break;
            const std::uint64_t pieceEnd = piece.fileOffset + piece.byteCount;
            chunk = track_.ChunkOfByte(at);
            piece = PieceAt(chunk, at, end);
            const std::uint64_t gap =
                piece.fileOffset - pieceEnd;  // the plan keeps pieces in file order
            if (gap > discard_.size()) break;
            if (gap > 0) buffers[bufferCount++] = {discard_.data(), static_cast<std::size_t>(gap)};
        }
        const ReadResult read =
            source_.ReadCachedAt(fileOffset, std::span(buffers.data(), bufferCount));
        // The track bytes among the bytes delivered, up to the first shortfall.
        std::uint64_t delivered = 0;
        std::uint64_t left = read.byteCount;
        *complete = true;
        for (std::size_t i = 0; i < bufferCount; ++i) {
            const std::uint64_t taken = std::min<std::uint64_t>(left, buffers[i].size());
            if (buffers[i].data() != discard_.data()) delivered += taken;
            left -= taken;
            if (taken < buffers[i].size()) {
                *complete = false;
                break;
            }
        }
        return delivered;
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
        // From the page cache while it has the bytes: straight into place,
        // gaps of a few bytes (chunk headers) into a buffer thrown away,
        // larger ones left alone. A read that finds a page missing starts
        // the device on a few pages of its own, which breaks up the large
        // requests: after a cold span only every kColdSpansPerCacheTry-th
        // span tries the cache.
        const std::uint64_t end = span.trackOffset + span.trackBytes;
        std::uint64_t trackByte = span.trackOffset;
        if (coldSpans_ % kColdSpansPerCacheTry == 0) {
            for (bool complete = true; complete && trackByte < end;)
                trackByte += ReadCachedPieces(trackByte, end, &complete);
            if (trackByte == end) {
                coldSpans_ = 0;
                return std::nullopt;
            }
        }
        ++coldSpans_;

        // The rest of the span in one request, its pieces copied out.
        std::size_t chunk = track_.ChunkOfByte(trackByte);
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
    std::array<std::byte, kMaxDiscardedGapBytes> discard_;  // gaps read from the page cache
    std::unique_ptr<std::byte[]> scratch_;                  // one span; made at the first cold one
    std::uint32_t coldSpans_ = 0;                           // spans in a row that needed the device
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
    span.trackBytes = std::min(
        {track.chunks[chunk].byteCount - within, trackEnd - trackByte, limits.maxSpanBytes});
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
        const std::uint64_t piece = std::min({std::uint64_t{next.byteCount},
                                              trackEnd - (span.trackOffset + span.trackBytes),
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
    // As many threads as requests worth keeping in flight, whatever the
    // number of cores: a cold read waits for the device, not the processor.
    const unsigned threadCount =
        byteCount < kParallelReadBytes ? 1 : ThreadsFor(monitor, kMaxReadThreads);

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
