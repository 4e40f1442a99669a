#include "avi_file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../base/platform_error.h"
#include "../memory/global_memory.h"
#include "avi_container.h"
#include "avi_stream.h"
#include "stream_factories.h"

namespace vexlo {
namespace {

constexpr std::uint64_t kMaxLong = static_cast<std::uint64_t>(std::numeric_limits<LONG>::max());
// Reads of at least this much tell the file system that a sweep is coming.
constexpr std::uint64_t kSequentialAdviceBytes = 8 << 20;
// Chunks at most this far apart (a chunk header, a pad, an empty chunk or a
// small JUNK) are read with one pread, up to kMaxMergedReadBytes at a time.
constexpr std::uint64_t kMaxMergedGapBytes = 64;
constexpr std::uint64_t kMaxMergedReadBytes = 1 << 20;
// Reads of at least this much are split over several threads: most of the
// time of a large read goes to the kernel clearing the fresh buffer's pages
// and copying into them, which one core alone does at a fraction of what
// memory can take.
constexpr std::uint64_t kParallelReadBytes = 64 << 20;
constexpr unsigned kMaxReadThreads = 4;

class AviFileAudioStream final : public IAVIStream {
public:
    AviFileAudioStream(std::unique_ptr<ByteSource> source, AviAudioTrack track)
        : source_(std::move(source)), track_(std::move(track)) {
        chunkBegins_.reserve(track_.chunks.size() + 1);
        std::uint64_t trackBytes = 0;
        chunkBegins_.push_back(0);
        for (const AudioChunk& chunk : track_.chunks) {
            trackBytes += chunk.byteCount;
            chunkBegins_.push_back(trackBytes);
        }
        totalSamples_ = track_.sampleBytes > 0 ? trackBytes / track_.sampleBytes
                                               : static_cast<std::uint64_t>(track_.chunks.size());
        oversized_ = trackBytes > kMaxLong || totalSamples_ > kMaxLong;
        length_ = static_cast<LONG>(std::min(totalSamples_, kMaxLong));
        start_ = static_cast<LONG>(
            std::min<std::uint64_t>(track_.header.start, kMaxLong - static_cast<std::uint64_t>(length_)));
    }

    LONG Start() override { return start_; }
    LONG Length() override { return length_; }

private:
    [[nodiscard]] std::span<const std::byte> Format() const override { return track_.format; }

    [[nodiscard]] HRESULT Unreadable() const override {
        if (!oversized_) return AVIERR_OK;
        return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                    "the audio track holds " + std::to_string(chunkBegins_.back()) + " bytes in " +
                        std::to_string(totalSamples_) +
                        " samples; reads are limited to 2147483647 of each");
    }

    [[nodiscard]] std::uint64_t ByteCount(std::uint64_t first, std::uint64_t count) const override {
        return ByteOfSample(first + count) - ByteOfSample(first);
    }

    [[nodiscard]] HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                  std::byte* into) override {
        return CopyBytes(ByteOfSample(first), ByteCount(first, count), into);
    }

    // The track byte at which sample `sample` (0-based, up to the total) begins.
    [[nodiscard]] std::uint64_t ByteOfSample(std::uint64_t sample) const {
        return track_.sampleBytes > 0 ? sample * track_.sampleBytes
                                      : chunkBegins_[static_cast<std::size_t>(sample)];
    }

    [[nodiscard]] std::uint64_t SamplesThatFit(std::uint64_t first, std::uint64_t count,
                                               std::uint64_t bufferBytes) const override {
        if (track_.sampleBytes > 0) return std::min(count, bufferBytes / track_.sampleBytes);
        const auto begin = chunkBegins_.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = begin + static_cast<std::ptrdiff_t>(count) + 1;
        const auto past = std::upper_bound(begin, end, *begin + bufferBytes);
        return static_cast<std::uint64_t>(past - begin) - 1;
    }

    // The chunk holding track byte `trackByte` (below the total).
    [[nodiscard]] std::size_t ChunkOfByte(std::uint64_t trackByte) const {
        return static_cast<std::size_t>(
            std::upper_bound(chunkBegins_.begin(), chunkBegins_.end(), trackByte) -
            chunkBegins_.begin() - 1);
    }

    // Copies track bytes [firstByte, firstByte + byteCount) from the chunks.
    HRESULT CopyBytes(std::uint64_t firstByte, std::uint64_t byteCount, std::byte* into) {
        if (byteCount >= kSequentialAdviceBytes) {
            // A fresh buffer of hundreds of megabytes costs more in page faults
            // than the copy itself; huge pages make that a few hundred faults.
            AdviseLargeBuffer(into, static_cast<std::size_t>(byteCount));
            const std::uint64_t sweepBegin = track_.chunks[ChunkOfByte(firstByte)].dataOffset;
            const AudioChunk& last = track_.chunks.back();
            if (last.dataOffset >= sweepBegin)
                source_->AdviseSequential(sweepBegin, last.dataOffset + last.byteCount - sweepBegin);
        }
        const unsigned threadCount =
            byteCount < kParallelReadBytes
                ? 1
                : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxReadThreads);
        if (threadCount == 1) return CopyRange(firstByte, byteCount, into, parts_);
        return CopyRangesInParallel(firstByte, byteCount, into, threadCount);
    }

    // Splits the copy into equal runs of track bytes, one per thread. Each run
    // finds its own chunks, so the runs share nothing but the file and the
    // buffer they write disjoint parts of. The first failure is reported.
    HRESULT CopyRangesInParallel(std::uint64_t firstByte, std::uint64_t byteCount, std::byte* into,
                                 unsigned threadCount) {
        struct Run {
            std::uint64_t offset = 0;  // from firstByte
            std::uint64_t byteCount = 0;
            HRESULT result = AVIERR_OK;
            std::optional<PlatformError> error;
        };
        std::vector<Run> runs(threadCount);
        const std::uint64_t share = byteCount / threadCount;
        for (unsigned i = 0; i < threadCount; ++i) {
            runs[i].offset = share * i;
            runs[i].byteCount = i + 1 == threadCount ? byteCount - share * i : share;
        }
        auto copyRun = [&](Run& run) {
            std::vector<Part> parts;
            run.result = CopyRange(firstByte + run.offset, run.byteCount, into + run.offset, parts);
            if (run.result != AVIERR_OK && LastPlatformError()) run.error = *LastPlatformError();
        };
        std::vector<std::thread> helpers;
        helpers.reserve(threadCount - 1);
        std::size_t inlineFrom = threadCount;  // runs the calling thread does itself
        for (unsigned i = 1; i < threadCount; ++i) {
            try {
                helpers.emplace_back(copyRun, std::ref(runs[i]));
            } catch (const std::exception&) {
                inlineFrom = i;  // no more threads to be had: do the rest here
                break;
            }
        }
        copyRun(runs[0]);
        for (std::size_t i = inlineFrom; i < runs.size(); ++i) copyRun(runs[i]);
        for (auto& helper : helpers) helper.join();
        for (const Run& run : runs) {
            if (run.result == AVIERR_OK) continue;
            if (run.error) SetLastPlatformError(*run.error);
            return run.result;
        }
        return AVIERR_OK;
    }

    struct Part {
        std::uint64_t spanOffset;  // where in the span read its bytes are
        std::uint64_t byteCount;
    };

    // Copies track bytes [firstByte, firstByte + byteCount) from the chunks,
    // using `parts` as scratch space for merged reads.
    HRESULT CopyRange(std::uint64_t firstByte, std::uint64_t byteCount, std::byte* into,
                      std::vector<Part>& parts) {
        std::size_t chunk = ChunkOfByte(firstByte);
        std::uint64_t within = firstByte - chunkBegins_[chunk];
        std::uint64_t done = 0;
        while (done < byteCount) {
            const AudioChunk& piece = track_.chunks[chunk];
            const std::uint64_t take =
                std::min<std::uint64_t>(piece.byteCount - within, byteCount - done);
            if (take == 0) {
                ++chunk;
                within = 0;
                continue;
            }
            // Chunks that follow each other with only a few header bytes
            // between them are read in one go; the bytes between are then
            // squeezed out. The whole span must fit in what is left of the
            // caller's buffer.
            const std::uint64_t spanBegin = piece.dataOffset + within;
            std::uint64_t spanBytes = take;
            std::uint64_t delivered = take;
            parts.clear();
            parts.push_back(Part{0, take});
            std::size_t next = chunk + 1;
            while (next < track_.chunks.size() && done + delivered < byteCount) {
                const AudioChunk& following = track_.chunks[next];
                const std::uint64_t spanEnd = spanBegin + spanBytes;
                if (following.dataOffset < spanEnd ||
                    following.dataOffset - spanEnd > kMaxMergedGapBytes)
                    break;
                const std::uint64_t gap = following.dataOffset - spanEnd;
                const std::uint64_t part =
                    std::min<std::uint64_t>(following.byteCount, byteCount - done - delivered);
                if (spanBytes + gap + part > byteCount - done ||
                    spanBytes + gap + part > kMaxMergedReadBytes)
                    break;
                parts.push_back(Part{spanBytes + gap, part});
                spanBytes += gap + part;
                delivered += part;
                ++next;
            }
            const std::size_t got = source_->ReadAt(
                spanBegin, std::span<std::byte>(into + done, static_cast<std::size_t>(spanBytes)));
            if (got != spanBytes) {
                const int errorNumber = source_->LastErrorNumber();
                return Fail(AVIERR_FILEREAD, ErrorCategory::Io,
                            std::string("the audio could not be read: ") +
                                (errorNumber ? std::strerror(errorNumber)
                                             : "the file ended early (did it shrink?)"),
                            spanBegin + got);
            }
            std::uint64_t packed = done + take;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                std::memmove(into + packed, into + done + parts[i].spanOffset,
                             static_cast<std::size_t>(parts[i].byteCount));
                packed += parts[i].byteCount;
            }
            done = packed;
            chunk = next;
            within = 0;
        }
        return AVIERR_OK;
    }

    std::unique_ptr<ByteSource> source_;
    AviAudioTrack track_;
    std::vector<std::uint64_t> chunkBegins_;  // track byte of each chunk's start; back(): total
    std::uint64_t totalSamples_ = 0;
    LONG start_ = 0;
    LONG length_ = 0;
    bool oversized_ = false;
    std::vector<Part> parts_;  // of one merged read; kept to reuse its storage
};

}  // namespace

HRESULT OpenAviAudioStreamFromSource(std::unique_ptr<ByteSource> source, PAVISTREAM* stream,
                                     std::uint32_t audioNumber) {
    *stream = nullptr;
    try {
        auto track = ParseAviAudioTrack(*source, audioNumber);
        if (!track) {
            SetLastPlatformError(track.error().detail);
            return track.error().code;
        }
        for (const auto& note : track->notes) AddPlatformWarning(note);
        *stream = new AviFileAudioStream(std::move(source), std::move(*track));
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the AVI file's index");
    }
}

HRESULT OpenAviFileAudioStream(const char* path, PAVISTREAM* stream, std::uint32_t audioNumber) {
    *stream = nullptr;
    int errorNumber = 0;
    auto source = FileByteSource::Open(path, &errorNumber);
    if (!source)
        return Fail(AVIERR_FILEOPEN, ErrorCategory::Io,
                    std::string("cannot open ") + path + ": " + std::strerror(errorNumber));
    return OpenAviAudioStreamFromSource(std::move(source), stream, audioNumber);
}

}  // namespace vexlo
