/*
 * Presents one audio track as a stream by mapping samples to track bytes, and track bytes to
 * chunks in the source. Track bytes number the chunk payloads as if they were joined end to end.
 * The open functions parse the structure, post its notes as warnings and hand source and track
 * over to the stream, which owns both. Reads by sample and by byte both end in CopyBytes, but only
 * sample positions have to fit a LONG. Opening by path passes a file that is not AVI on to the
 * film handler.
 */
#include "platform/avi/avi_file_stream.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_container.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/chunk_reader.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/memory/global_memory.h"

namespace vexlo {
namespace {

constexpr std::uint64_t kMaxLong = static_cast<std::uint64_t>(std::numeric_limits<LONG>::max());

// A digest of where the track's chunks are and what it counts as a sample:
// the same file read with other choices (another index, a recovered
// recording) lists other chunks, and so tells another origin.
std::uint64_t ChunkDigest(const AviAudioTrack& track) {
    std::uint64_t digest = 0x9e3779b97f4a7c15;
    // Each step depends on the digest so far, so the order of the values matters as well as the
    // values. Unsigned arithmetic wraps, which is well defined here.
    const auto mix = [&digest](std::uint64_t value) {
        digest ^= value + 0x9e3779b97f4a7c15 + (digest << 6) + (digest >> 2);
        digest *= 0xbf58476d1ce4e5b9;
        digest ^= digest >> 31;
    };
    mix(track.sampleBytes);
    mix(track.header.start);
    mix(track.chunks.size());
    for (const AudioChunk& chunk : track.chunks) {
        mix(chunk.dataOffset);
        mix(chunk.byteCount);
    }
    return digest;
}

// A sampleBytes above 0 means samples of fixed size; 0 means that each chunk is one sample,
// whatever its length. The tables are built in the constructor and do not change afterwards, so
// every method can rely on them agreeing with track_.
class AviFileAudioStream final : public IAVIStream, public AudioBytes {
public:
    AviFileAudioStream(std::unique_ptr<ByteSource> source, AviAudioTrack track)
        : source_(std::move(source)), track_(std::move(track)) {
        // One entry more than there are chunks, so chunk i covers the bytes from entry i up to
        // entry i + 1. Chunks of 100, 0 and 50 bytes give 0, 100, 100, 150.
        chunkBegins_.reserve(track_.chunks.size() + 1);
        std::uint64_t trackBytes = 0;
        chunkBegins_.push_back(0);
        for (const AudioChunk& chunk : track_.chunks) {
            trackBytes += chunk.byteCount;
            chunkBegins_.push_back(trackBytes);
        }
        // Without a file identity the origin stays empty. The code reads track_ because the
        // parameter has already been moved from.
        if (const std::optional<FileIdentity> identity = source_->Identity())
            origin_ = TrackOrigin{*identity, track_.audioNumber, ChunkDigest(track_)};
        // Chunks of 100, 0 and 50 bytes give packet begins 0 and 100. Skipping the empty chunk
        // keeps 100 from appearing twice. With fixed-size samples the list stays empty.
        if (track_.sampleBytes == 0) {
            // Every chunk is one sample, and one packet: each that holds bytes
            // begins one.
            for (std::size_t chunk = 0; chunk < track_.chunks.size(); ++chunk)
                if (track_.chunks[chunk].byteCount > 0)
                    packetBegins_.push_back(chunkBegins_[chunk]);
        }
        totalSamples_ = track_.sampleBytes > 0 ? trackBytes / track_.sampleBytes
                                               : static_cast<std::uint64_t>(track_.chunks.size());
        // Both counts are tested before clamping, because many empty chunks could exceed the
        // sample limit while the bytes do not.
        oversized_ = trackBytes > kMaxLong || totalSamples_ > kMaxLong;
        length_ = static_cast<LONG>(std::min(totalSamples_, kMaxLong));
        // Start is clamped to the room left above the length, so start plus length still fits a
        // LONG. With a length of 2147483000, a start of 1000 becomes 647.
        start_ = static_cast<LONG>(std::min<std::uint64_t>(
            track_.header.start, kMaxLong - static_cast<std::uint64_t>(length_)));
    }

    LONG Start() override { return start_; }
    LONG Length() override { return length_; }

    // Byte-addressed reads know no 32-bit limit: a track over 2 GiB is read
    // this way.
    [[nodiscard]] std::uint64_t AudioByteCount() const override {
        // Counts whole samples only: a track of 10 bytes with 4-byte samples offers 8.
        return ByteOfSample(totalSamples_);
    }

    [[nodiscard]] HRESULT ReadAudioBytes(std::uint64_t byteOffset,
                                         std::span<std::byte> into) override {
        // The first test keeps the subtraction from going below zero, and subtracting avoids a sum
        // that could wrap. An empty read exactly at the end is allowed.
        if (byteOffset > AudioByteCount() || into.size() > AudioByteCount() - byteOffset)
            return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                        "a read of audio bytes past the end of the track");
        return CopyBytes(byteOffset, into.size(), into.data());
    }

    [[nodiscard]] std::span<const std::uint64_t> PacketBegins() const override {
        return packetBegins_;
    }

    [[nodiscard]] std::optional<TrackOrigin> Origin() const override { return origin_; }

private:
    [[nodiscard]] std::span<const std::byte> Format() const override { return track_.format; }

    [[nodiscard]] HRESULT Unreadable() const override {
        // ReadAudioBytes does not ask this, so an oversized track can still be read by byte.
        if (!oversized_) return AVIERR_OK;
        return Fail(AVIERR_BADSIZE, ErrorCategory::Unsupported,
                    "the audio track holds " + std::to_string(chunkBegins_.back()) + " bytes in " +
                        std::to_string(totalSamples_) +
                        " samples; reads are limited to 2147483647 of each");
    }

    // Taking the difference of two positions serves both kinds of track. first + count must not
    // exceed totalSamples_, or the lookup runs past chunkBegins_.
    [[nodiscard]] std::uint64_t ByteCount(std::uint64_t first, std::uint64_t count) const override {
        return ByteOfSample(first + count) - ByteOfSample(first);
    }

    // A read of whole chunks also says where their packets begin, so that a
    // stream made later from the buffer's block (a stage's WAVE image) can
    // cut them again (global_memory.h).
    [[nodiscard]] HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                  std::byte* into) override {
        const std::uint64_t firstByte = ByteOfSample(first);
        const std::uint64_t byteCount = ByteCount(first, count);
        if (const HRESULT result = CopyBytes(firstByte, byteCount, into); result != AVIERR_OK)
            return result;
        // Begins are noted only after the copy has succeeded, and are made relative to the buffer.
        // With chunks of 100, 0 and 50 bytes, reading samples 1 and 2 copies 50 bytes from track
        // byte 100, and the packet at 100 is noted as 0.
        if (track_.sampleBytes == 0) {
            const auto from =
                std::lower_bound(packetBegins_.begin(), packetBegins_.end(), firstByte);
            // The end is exclusive: a packet that begins right after the copied bytes belongs to
            // the next read.
            const auto to = std::lower_bound(from, packetBegins_.end(), firstByte + byteCount);
            std::vector<std::uint64_t> begins;
            begins.reserve(static_cast<std::size_t>(to - from));
            for (auto at = from; at != to; ++at) begins.push_back(*at - firstByte);
            NotePacketBegins(into, static_cast<std::size_t>(byteCount), begins);
        }
        return AVIERR_OK;
    }

    // The track byte at which sample `sample` (0-based, up to the total) begins.
    [[nodiscard]] std::uint64_t ByteOfSample(std::uint64_t sample) const {
        // The total itself is a valid argument, since chunkBegins_ has a final entry holding the
        // track's size.
        return track_.sampleBytes > 0 ? sample * track_.sampleBytes
                                      : chunkBegins_[static_cast<std::size_t>(sample)];
    }

    // For chunks as samples, this finds the last chunk boundary within the buffer's reach. With
    // chunks of 100, 0 and 50 bytes and a buffer of 120, the boundaries 0, 100 and 100 fit and 150
    // does not, so the answer is 2. A buffer smaller than the first chunk gives 0.
    [[nodiscard]] std::uint64_t SamplesThatFit(std::uint64_t first, std::uint64_t count,
                                               std::uint64_t bufferBytes) const override {
        if (track_.sampleBytes > 0) return std::min(count, bufferBytes / track_.sampleBytes);
        const auto begin = chunkBegins_.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = begin + static_cast<std::ptrdiff_t>(count) + 1;
        // upper_bound lets a chunk that fills the buffer exactly count as fitting. The first
        // boundary always qualifies, so the subtraction below cannot go under zero.
        const auto past = std::upper_bound(begin, end, *begin + bufferBytes);
        return static_cast<std::uint64_t>(past - begin) - 1;
    }

    // Copies track bytes [firstByte, firstByte + byteCount) from the chunks.
    HRESULT CopyBytes(std::uint64_t firstByte, std::uint64_t byteCount, std::byte* into) {
        const TrackChunks chunks{track_.chunks, chunkBegins_};
        if (auto failure = CopyTrackBytes(*source_, chunks, firstByte, byteCount, into)) {
            SetLastPlatformError(std::move(failure->detail));
            return failure->code;
        }
        return AVIERR_OK;
    }

    std::unique_ptr<ByteSource> source_;
    std::optional<TrackOrigin> origin_;
    AviAudioTrack track_;
    std::vector<std::uint64_t> chunkBegins_;   // track byte of each chunk's start; back(): total
    std::vector<std::uint64_t> packetBegins_;  // track byte of each chunk that holds bytes,
                                               // when every chunk is one sample
    std::uint64_t totalSamples_ = 0;
    LONG start_ = 0;
    LONG length_ = 0;
    // When set, start_ and length_ may be clamped values, and Unreadable reports the true sizes.
    bool oversized_ = false;
};

}  // namespace

// Takes over the source even on failure, and leaves *stream null unless it succeeds. There is no
// film fallback here: a source that is not AVI returns the parser's error.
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
        // Covers the parse as well as the tables built in the stream's constructor.
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the AVI file's index");
    }
}

HRESULT MakeChunkedAudioStream(std::unique_ptr<ByteSource> source, AviAudioTrack track,
                               PAVISTREAM* stream) {
    *stream = nullptr;
    try {
        // The notes have to be posted before the track is moved into the stream.
        for (const auto& note : track.notes) AddPlatformWarning(note);
        *stream = new AviFileAudioStream(std::move(source), std::move(track));
        return AVIERR_OK;
    } catch (const std::bad_alloc&) {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the track's index");
    }
}

// The file handlers in turn: the AVI reader keeps every RIFF AVI file; a
// file that is none is offered to the film handler (platform/film).
namespace {
// Per thread, so a scope on one thread does not alter opens on another.
thread_local bool noLeadingSilence = false;
}  // namespace

ScopedNoLeadingSilence::ScopedNoLeadingSilence() : previous_(noLeadingSilence) {
    noLeadingSilence = true;
}

// Restoring the saved value, not false, keeps an outer scope in force when a nested one ends.
ScopedNoLeadingSilence::~ScopedNoLeadingSilence() { noLeadingSilence = previous_; }

HRESULT OpenAviFileAudioStream(const char* path, PAVISTREAM* stream, std::uint32_t audioNumber) {
    *stream = nullptr;
    FileOpenFailure failure;
    auto source = FileByteSource::Open(path, &failure);
    if (!source) {
        SetLastPlatformError(DescribeOpenFailure(path, failure));
        return AVIERR_FILEOPEN;
    }
    try {
        auto track = ParseAviAudioTrack(*source, audioNumber);
        if (track) return MakeChunkedAudioStream(std::move(source), std::move(*track), stream);
        // Only NotAnAviFile goes on to the film handler. Any other failure, such as an AVI file
        // without audio, is reported as it is.
        if (track.error().detail.reason != ErrorReason::NotAnAviFile) {
            SetLastPlatformError(track.error().detail);
            return track.error().code;
        }
    } catch (const std::bad_alloc&) {
        return Fail(AVIERR_MEMORY, ErrorCategory::Memory, "no memory for the AVI file's index");
    }
    // The parser only borrowed the source, so it can still be handed on whole. The last argument
    // is true unless a ScopedNoLeadingSilence is alive on this thread.
    return OpenFilmAudioStreamFromSource(std::move(source), stream, audioNumber, !noLeadingSilence);
}

}  // namespace vexlo
