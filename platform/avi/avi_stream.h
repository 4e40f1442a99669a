// The stream object behind a PAVISTREAM handle. Every kind of stream the AVI
// file services hand out (an AVI file's audio stream, a stream made from an
// in-memory WAVE image, a converting stream) implements this interface.
//
// Streams are reference counted. A stream that is built on another (a
// converting stream on its source) holds a reference of its own, so the
// source stays usable after its creator releases it.
//
// Read and ReadFormat are the same for every stream: they check the
// arguments, cut the request to the stream and to the buffer, and write the
// out-parameters, here and nowhere else. A stream supplies only what differs:
// its format bytes, how its samples map to bytes, and the delivery itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"

class IAVIStream {
public:
    IAVIStream(const IAVIStream&) = delete;
    IAVIStream& operator=(const IAVIStream&) = delete;

    ULONG AddRef() { return ++referenceCount_; }
    // Drops one reference; the stream is destroyed when none is left.
    ULONG Release() {
        const ULONG left = --referenceCount_;
        if (left == 0) delete this;
        return left;
    }

    // The first sample number and the number of samples the stream holds;
    // Start() + Length() always fits in a LONG.
    virtual LONG Start() = 0;
    virtual LONG Length() = 0;

    // With a null format: *formatBytes becomes the format's full size. With a
    // buffer: copies min(*formatBytes, size) bytes and sets *formatBytes to the
    // count copied. `position` is not looked at: an audio stream has one
    // format throughout. Returns 0, or AVIERR_BADPARAM for a null size or a
    // negative buffer size (*formatBytes is then left alone).
    HRESULT ReadFormat(LONG position, LPVOID format, LONG* formatBytes);

    // Reads `sampleCount` samples from `start` (AVIREADMAX: to the end). With
    // a null buffer it only reports, in *bytesRead and *samplesRead, what such
    // a read delivers. With a buffer it delivers whole samples up to
    // `bufferBytes`, or AVIERR_BUFFERTOOSMALL when not even one fits. Either
    // out pointer may be null; on failure both become 0. Returns 0, or an
    // AVIERR_ code with the detail in the last platform error.
    //
    // Where a read may start: anywhere from Start() to Start() + Length(),
    // the end included. A read at the end succeeds and delivers 0 bytes and
    // 0 samples, whatever the count and the buffer, so that a stream of no
    // samples reads like any other (from Start(), Length() samples). A read
    // that starts before Start() or after the end fails with AVIERR_BADPARAM:
    // a caller that asks for it has lost count. A count of 0 succeeds with
    // nothing anywhere in that range. A negative count other than AVIREADMAX,
    // and a buffer with a negative size, fail with AVIERR_BADPARAM.
    HRESULT Read(LONG start, LONG sampleCount, LPVOID buffer, LONG bufferBytes, LONG* bytesRead,
                 LONG* samplesRead);

protected:
    IAVIStream() = default;
    virtual ~IAVIStream() = default;

    // The hooks behind Read and ReadFormat. Samples are numbered from 0 for
    // the stream's first (Start()); Read has already checked the arguments
    // and cut `count` to the stream's end, and calls them only for a count
    // of at least one sample.

    // The format bytes as the stream delivers them, valid while it lives.
    [[nodiscard]] virtual std::span<const std::byte> Format() const = 0;

    // A failure every read meets whatever its arguments (a track too large
    // for the 32-bit counts, bytes given back), recorded; or AVIERR_OK.
    [[nodiscard]] virtual HRESULT Unreadable() const { return AVIERR_OK; }

    // How many of the `count` samples from `first` fit in `bufferBytes`:
    // at most `count`, and their ByteCount at most `bufferBytes`.
    [[nodiscard]] virtual std::uint64_t SamplesThatFit(std::uint64_t first, std::uint64_t count,
                                                       std::uint64_t bufferBytes) const = 0;

    // The bytes that `count` samples from `first` take.
    [[nodiscard]] virtual std::uint64_t ByteCount(std::uint64_t first,
                                                  std::uint64_t count) const = 0;

    // Writes the ByteCount(first, count) bytes of those samples at `into`
    // (never called for 0 bytes). Returns 0, or an AVIERR_ code with the
    // failure recorded; the buffer's content is then unspecified.
    [[nodiscard]] virtual HRESULT Deliver(std::uint64_t first, std::uint64_t count,
                                          std::byte* into) = 0;

private:
    HRESULT CheckedRead(LONG start, LONG sampleCount, std::byte* buffer, LONG bufferBytes,
                        std::uint64_t& byteCount, std::uint64_t& samples);

    std::atomic<ULONG> referenceCount_{1};
};

// Defined here rather than in a source file of the AVI room: the converting
// and image streams live in the codec room, and stand-in streams of the
// engine's tests derive from this interface without the AVI services.

inline HRESULT IAVIStream::ReadFormat(LONG /*position*/, LPVOID format, LONG* formatBytes) {
    using vexlo::ErrorCategory;
    if (!formatBytes)
        return vexlo::Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no format size");
    const std::span<const std::byte> bytes = Format();
    constexpr auto kMaxLong = static_cast<std::size_t>(std::numeric_limits<LONG>::max());
    const auto fullBytes = static_cast<LONG>(std::min(bytes.size(), kMaxLong));
    if (!format) {
        *formatBytes = fullBytes;
        return AVIERR_OK;
    }
    if (*formatBytes < 0)
        return vexlo::Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "negative format buffer size");
    const LONG copied = std::min(*formatBytes, fullBytes);
    if (copied > 0) std::memcpy(format, bytes.data(), static_cast<std::size_t>(copied));
    *formatBytes = copied;
    return AVIERR_OK;
}

inline HRESULT IAVIStream::Read(LONG start, LONG sampleCount, LPVOID buffer, LONG bufferBytes,
                                LONG* bytesRead, LONG* samplesRead) {
    std::uint64_t byteCount = 0;
    std::uint64_t samples = 0;
    HRESULT result = AVIERR_OK;
    // A stream's working buffers are standard containers; running out of
    // memory for them ends the read, never the program.
    try {
        result = CheckedRead(start, sampleCount, static_cast<std::byte*>(buffer), bufferBytes,
                             byteCount, samples);
    } catch (const std::bad_alloc&) {
        vexlo::PlatformError error;
        error.category = vexlo::ErrorCategory::Memory;
        error.message = "no memory for the read";
        error.reason = vexlo::ErrorReason::OutOfMemory;
        vexlo::SetLastPlatformError(std::move(error));
        result = AVIERR_MEMORY;
    }
    if (result != AVIERR_OK) byteCount = samples = 0;
    // Both fit: CheckedRead holds them to the stream's length and to LONG.
    if (bytesRead) *bytesRead = static_cast<LONG>(byteCount);
    if (samplesRead) *samplesRead = static_cast<LONG>(samples);
    return result;
}

inline HRESULT IAVIStream::CheckedRead(LONG start, LONG sampleCount, std::byte* buffer,
                                       LONG bufferBytes, std::uint64_t& byteCount,
                                       std::uint64_t& samples) {
    using vexlo::ErrorCategory;
    using vexlo::Fail;
    constexpr auto kMaxLong = static_cast<std::uint64_t>(std::numeric_limits<LONG>::max());
    if (const HRESULT refusal = Unreadable(); refusal != AVIERR_OK) return refusal;
    if (sampleCount < 0 && sampleCount != AVIREADMAX)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                    "negative sample count " + std::to_string(sampleCount));
    if (buffer && bufferBytes < 0)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                    "negative buffer size " + std::to_string(bufferBytes));
    const LONG first = Start();
    const auto length = static_cast<std::uint64_t>(std::max<LONG>(Length(), 0));
    const std::int64_t index = static_cast<std::int64_t>(start) - first;
    if (index < 0 || static_cast<std::uint64_t>(index) > length)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                    "a read from sample " + std::to_string(start) + " of a stream of samples " +
                        std::to_string(first) + " to " + std::to_string(first + length));
    const auto from = static_cast<std::uint64_t>(index);
    const std::uint64_t available = length - from;
    std::uint64_t count = sampleCount == AVIREADMAX
                              ? available
                              : std::min(static_cast<std::uint64_t>(sampleCount), available);
    if (count == 0) return AVIERR_OK;
    if (buffer) {
        const std::uint64_t fitting =
            SamplesThatFit(from, count, static_cast<std::uint64_t>(bufferBytes));
        if (fitting > count)
            return Fail(AVIERR_INTERNAL, ErrorCategory::Internal,
                        "the stream fits more samples in the buffer than were asked for");
        if (fitting == 0)
            return Fail(
                AVIERR_BUFFERTOOSMALL, ErrorCategory::Internal,
                "a buffer of " + std::to_string(bufferBytes) + " bytes holds not even one sample");
        count = fitting;
    }
    const std::uint64_t bytes = ByteCount(from, count);
    if (bytes > kMaxLong || (buffer && bytes > static_cast<std::uint64_t>(bufferBytes)))
        return Fail(AVIERR_INTERNAL, ErrorCategory::Internal,
                    std::to_string(count) + " samples would take " + std::to_string(bytes) +
                        " bytes, more than the read can hold");
    if (buffer && bytes > 0) {
        if (const HRESULT result = Deliver(from, count, buffer); result != AVIERR_OK) return result;
    }
    byteCount = bytes;
    samples = count;
    return AVIERR_OK;
}
