// RIFF framing over bytes already in memory: the 12-byte form header and a
// walk over the chunks that follow it. What the chunks mean is the caller's
// business; this file only knows how chunks are laid out, and never reads a
// byte outside the span it is given.
//
// A chunk is an 8-byte header (FourCC, u32 payload size) followed by the
// payload. In a RIFF file an odd-sized payload is followed by one pad byte;
// the in-memory WAVE images of the conversion stages have none, so the walk
// takes the padding rule as an argument. All integers are little-endian.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/byte_reader.h"

namespace vexlo::riff {

// "RIFF", the u32 size of what follows, the form type ("WAVE", "AVI ").
constexpr std::size_t kFormHeaderBytes = 12;

struct SpanForm {
    std::uint32_t id = 0;
    std::uint32_t declaredBytes = 0;  // the size field as stored; bounds nothing here
    std::uint32_t formType = 0;
};

// The form header at the start of `bytes`, or nothing when it is shorter.
[[nodiscard]] inline std::optional<SpanForm> ReadForm(std::span<const std::byte> bytes) {
    ByteReader reader(bytes);
    const auto id = reader.u32();
    const auto declaredBytes = reader.u32();
    const auto formType = reader.u32();
    if (!id || !declaredBytes || !formType) return std::nullopt;
    return SpanForm{*id, *declaredBytes, *formType};
}

struct SpanChunk {
    static constexpr std::size_t kHeaderBytes = 8;

    std::uint32_t id = 0;
    std::uint32_t declaredBytes = 0;  // the size field as stored
    std::size_t headerOffset = 0;     // of the FourCC, from the start of the walked bytes
    // The declared payload, cut where the walked bytes end.
    std::span<const std::byte> payload;

    [[nodiscard]] std::size_t DataOffset() const { return headerOffset + kHeaderBytes; }
    // Whether the declared size runs past the end of the walked bytes.
    [[nodiscard]] bool Clamped() const { return payload.size() != declaredBytes; }
};

enum class Padding {
    Even,  // an odd-sized payload is followed by a pad byte (RIFF files)
    None,  // the next chunk follows the payload at once
};

// The chunks of bytes[begin, end of bytes), in order.
class SpanChunkWalker {
public:
    SpanChunkWalker(std::span<const std::byte> bytes, std::size_t begin, Padding padding)
        : bytes_(bytes), next_(begin), padding_(padding) {}

    // Where the next chunk's header begins (may lie at or past the end).
    [[nodiscard]] std::size_t Offset() const { return next_; }

    // The next chunk, or nothing when its 8-byte header does not fit in what
    // is left; the walk then stays at its end. Every call moves forward, over
    // a chunk of size 0 too; a chunk whose size runs past the end is given
    // cut (see SpanChunk::Clamped), and ends the walk.
    [[nodiscard]] std::optional<SpanChunk> Next() {
        if (next_ > bytes_.size() || bytes_.size() - next_ < SpanChunk::kHeaderBytes) {
            next_ = std::max(next_, bytes_.size());
            return std::nullopt;
        }
        ByteReader reader(bytes_.subspan(next_, SpanChunk::kHeaderBytes));
        SpanChunk chunk;
        chunk.id = *reader.u32();  // both fit: the header's 8 bytes are there
        chunk.declaredBytes = *reader.u32();
        chunk.headerOffset = next_;
        const std::size_t room = bytes_.size() - chunk.DataOffset();
        chunk.payload =
            bytes_.subspan(chunk.DataOffset(), std::min<std::size_t>(chunk.declaredBytes, room));
        // At most 2^32 + 8 past an offset inside the span: no wrap.
        const std::size_t pad = padding_ == Padding::Even ? (chunk.declaredBytes & 1u) : 0;
        next_ = chunk.DataOffset() + chunk.declaredBytes + pad;
        return chunk;
    }

private:
    std::span<const std::byte> bytes_;
    std::size_t next_;
    Padding padding_;
};

}  // namespace vexlo::riff
