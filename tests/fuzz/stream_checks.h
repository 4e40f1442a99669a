// What every audio stream the fuzzers open must hold, whatever the bytes
// behind it: its format read whole and in part, its start and length in
// range, a whole read that delivers what the size query said, byte-addressed
// reads equal to the whole, packet beginnings inside the track, reads with
// buffers that rarely fit (whole samples only, never past the buffer), and
// reads outside the track refused without harm. A broken rule traps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_stream.h"

namespace vexlo::fuzz {

// Whole-track reads above this are skipped (the input may be that large).
inline constexpr LONG kMaxWholeReadBytes = 4 << 20;

inline void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// The byte-addressed reads of a stream whose whole track `whole` holds:
// the same count, and the same bytes from anywhere (a track that travels as
// packets is cut inside its lengths too).
inline void CheckByteReads(IAVIStream* stream, const std::vector<unsigned char>& whole) {
    AudioBytes* audio = AudioBytesOf(stream);
    if (!audio) return;
    const std::uint64_t total = audio->AudioByteCount();
    Check(total == whole.size());
    for (const std::uint64_t begin : audio->PacketBegins()) Check(begin < total);
    if (total == 0) return;
    std::vector<unsigned char> piece;
    for (std::uint64_t k = 0; k < 8; ++k) {
        const std::uint64_t offset = k * 2654435761u % total;
        const std::uint64_t count = std::min<std::uint64_t>(total - offset, 1 + k * 37);
        piece.assign(static_cast<std::size_t>(count), 0);
        if (audio->ReadAudioBytes(offset, std::as_writable_bytes(std::span(piece))) != 0) continue;
        Check(std::equal(piece.begin(), piece.end(),
                         whole.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
}

// `mostBytes`, where given: what the track may deliver at most (a reader
// that takes its bytes from the input alone delivers none twice).
inline void CheckStream(IAVIStream* stream, std::optional<std::size_t> mostBytes = std::nullopt) {
    LONG formatBytes = 0;
    if (stream->ReadFormat(0, nullptr, &formatBytes) == 0 && formatBytes > 0) {
        std::vector<unsigned char> format(static_cast<std::size_t>(formatBytes));
        LONG asked = formatBytes;
        (void)stream->ReadFormat(0, format.data(), &asked);
        LONG half = formatBytes / 2;
        (void)stream->ReadFormat(0, format.data(), &half);
    }
    const LONG start = stream->Start();
    const LONG length = stream->Length();
    Check(start >= 0 && length >= 0 && length <= 0x7FFFFFFF - start);

    LONG byteCount = 0, sampleCount = 0;
    if (stream->Read(start, AVIREADMAX, nullptr, 0, &byteCount, &sampleCount) == 0) {
        Check(byteCount >= 0 && sampleCount >= 0 && sampleCount <= length);
        if (mostBytes) Check(static_cast<std::size_t>(byteCount) <= *mostBytes);
        if (byteCount <= kMaxWholeReadBytes) {
            std::vector<unsigned char> whole(static_cast<std::size_t>(byteCount) + 1);
            LONG delivered = 0, samples = 0;
            if (stream->Read(start, sampleCount, whole.data(), byteCount, &delivered, &samples) ==
                0) {
                Check(delivered == byteCount && samples == sampleCount);
                whole.resize(static_cast<std::size_t>(delivered));
                CheckByteReads(stream, whole);
            }
        }
    }
    std::vector<unsigned char> small(4096 + 1);
    LONG position = start;
    for (int turn = 0; turn < 64 && position < start + length; ++turn) {
        const LONG bufferBytes = (turn * 997) % 4097;
        small[static_cast<std::size_t>(bufferBytes)] = 0xA5;
        LONG delivered = 0, samples = 0;
        if (stream->Read(position, 1 + turn * 3, small.data(), bufferBytes, &delivered, &samples) !=
            0)
            continue;
        Check(delivered <= bufferBytes && small[static_cast<std::size_t>(bufferBytes)] == 0xA5);
        if (samples == 0) break;
        position += samples;
    }
    (void)stream->Read(start - 1, 1, nullptr, 0, &byteCount, &sampleCount);
    (void)stream->Read(start + length, 10, nullptr, 0, &byteCount, &sampleCount);
}

}  // namespace vexlo::fuzz
