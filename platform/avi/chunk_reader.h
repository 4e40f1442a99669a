// Delivering the bytes of an audio track from the chunks that hold them:
// the chunks' bytes end to end.
//
// The track is the payloads of its chunks end to end; "track bytes" count
// from the first chunk's first byte. A read of track bytes is planned as
// spans: file ranges read in one request each, holding one or more chunk
// pieces with the bytes between them (chunk headers, the video between two
// audio chunks). A small gap is cheaper to read than to skip on a cold disk,
// a large one is skipped (a file whose audio is rare reads little of its
// video).
//
// Bytes in the page cache come straight into the caller's buffer, chunk by
// chunk (one call for chunks a few bytes apart), larger gaps left alone. From
// the first byte of a span that would have to come from the device, the rest
// of the span is read in one request into a buffer of 4 MiB per thread and
// its pieces copied out; that thread then reads its next spans the same way,
// trying the cache again every few spans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/avi/avi_container.h"
#include "platform/avi/avifile.h"
#include "platform/avi/byte_source.h"
#include "platform/base/platform_error.h"

namespace vexlo {

struct SpanLimits {
    std::uint64_t maxSpanBytes;  // file bytes of one request, gaps included
    std::uint64_t maxGapBytes;   // bytes between two pieces that are read through
};

// The limits the reader plans with: requests of 4 MiB, gaps up to 256 KiB
// (about as long to read from a disk as to skip).
inline constexpr SpanLimits kReadSpanLimits{std::uint64_t{4} << 20, std::uint64_t{256} << 10};

// File bytes [fileOffset, fileOffset + fileBytes) hold track bytes
// [trackOffset, trackOffset + trackBytes): the first and the last file byte
// belong to a piece.
struct ReadSpan {
    std::uint64_t fileOffset = 0;
    std::uint64_t fileBytes = 0;
    std::uint64_t trackOffset = 0;
    std::uint64_t trackBytes = 0;
    friend bool operator==(const ReadSpan&, const ReadSpan&) = default;
};

// The chunks of a track with the track byte at which each begins.
struct TrackChunks {
    std::span<const AudioChunk> chunks;
    std::span<const std::uint64_t> begins;  // chunks.size() + 1 entries; back(): the total

    // The chunk holding track byte `trackByte` (below the total), never an
    // empty one.
    [[nodiscard]] std::size_t ChunkOfByte(std::uint64_t trackByte) const;
};

// The span that starts at track byte `trackByte` and ends at or before
// `trackEnd` (trackByte < trackEnd <= the total). It takes following chunks
// while they lie after it in the file, the gap to each is at most
// limits.maxGapBytes and the span stays within limits.maxSpanBytes; a chunk
// too large for one span is cut. Empty chunks are passed over.
[[nodiscard]] ReadSpan PlanReadSpan(const TrackChunks& track, std::uint64_t trackByte,
                                    std::uint64_t trackEnd, const SpanLimits& limits);

struct ReadFailure {
    HRESULT code = 0;  // AVIERR_FILEREAD, AVIERR_USERABORT or AVIERR_MEMORY
    PlatformError detail;
};

// Copies track bytes [firstByte, firstByte + byteCount) (within the total)
// into `into`. Reads the calling thread's work monitor: reports the bytes as
// the Reading phase, stops when it is cancelled, and splits a large read over
// up to ThreadsFor(monitor, 4) threads. On failure `into` holds nothing
// useful; a read that fails or finds the file cut short is reported with the
// file offset of the first byte missing.
[[nodiscard]] std::optional<ReadFailure> CopyTrackBytes(ByteSource& source,
                                                        const TrackChunks& track,
                                                        std::uint64_t firstByte,
                                                        std::uint64_t byteCount, std::byte* into);

}  // namespace vexlo
