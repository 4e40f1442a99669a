// RIFF framing: chunk headers, the padded walk over a parent's children, and
// checked reads from a ByteSource. What the chunks mean is the container
// parser's business; this file only knows how chunks are laid out.
//
// A chunk is an 8-byte header (FourCC, u32 payload size) followed by the
// payload and, when the size is odd, one pad byte. RIFF and LIST payloads
// begin with a 4-byte type FourCC. All integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/byte_source.h"
#include "platform/base/win_types.h"

namespace vexlo::riff {

using FourCC = ::FOURCC;

constexpr std::uint64_t kChunkHeaderBytes = 8;
constexpr std::uint64_t kListTypeBytes = 4;

// mmioFOURCC, written as the four characters: Tag("RIFF").
constexpr FourCC Tag(const char (&text)[5]) {
    return mmioFOURCC(text[0], text[1], text[2], text[3]);
}

constexpr char TagChar(FourCC tag, int index) {
    return static_cast<char>((tag >> (8 * index)) & 0xFF);
}

// "01wb", or "0x7f000000" for a FourCC with unprintable bytes.
inline std::string TagText(FourCC tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = TagChar(tag, i);
        if (c < 0x20 || c > 0x7e) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(tag));
            return hex;
        }
        text += c;
    }
    return text;
}

constexpr FourCC kRiff = Tag("RIFF");
constexpr FourCC kList = Tag("LIST");
constexpr FourCC kJunk = Tag("JUNK");

struct ChunkHeader {
    FourCC id = 0;
    std::uint32_t declaredBytes = 0;  // the size field as stored
    std::uint64_t headerOffset = 0;   // file offset of the FourCC
    std::uint64_t dataBytes = 0;      // the declared size, cut at the parent's end
    [[nodiscard]] std::uint64_t DataOffset() const { return headerOffset + kChunkHeaderBytes; }
    [[nodiscard]] std::uint64_t DataEnd() const { return DataOffset() + dataBytes; }
    [[nodiscard]] bool Clamped() const { return dataBytes != declaredBytes; }
};

// Reads from a ByteSource. A read that comes back short although the source
// claims to hold the bytes (the file shrank, or the device failed) is an I/O
// failure: the first one is kept (sticky) so that a parser can carry on with
// plain optionals and report it once at the end. Asking for bytes beyond the
// source's size is not an I/O failure; it just yields nothing.
class CheckedSource {
public:
    explicit CheckedSource(ByteSource& source) : source_(source), byteCount_(source.Size()) {}

    [[nodiscard]] std::uint64_t Size() const { return byteCount_; }
    [[nodiscard]] ByteSource& Source() { return source_; }

    // Fills `into` from byteOffset, or returns false (nothing is promised about
    // `into` then).
    [[nodiscard]] bool ReadInto(std::uint64_t byteOffset, std::span<std::byte> into) {
        if (into.size() > byteCount_ || byteCount_ - into.size() < byteOffset) return false;
        const ReadResult read = source_.ReadAt(byteOffset, into);
        if (read.byteCount == into.size()) return true;
        if (!ioFailureOffset_) {
            ioFailureOffset_ = byteOffset;
            ioErrorNumber_ = read.errorNumber;
        }
        return false;
    }

    // `byteCount` bytes from byteOffset, or nothing. Allocates only what the
    // source holds at that place.
    [[nodiscard]] std::optional<std::vector<std::byte>> Read(std::uint64_t byteOffset,
                                                             std::uint64_t byteCount) {
        if (byteCount > byteCount_ || byteCount_ - byteCount < byteOffset) return std::nullopt;
        std::vector<std::byte> bytes(static_cast<std::size_t>(byteCount));
        if (!ReadInto(byteOffset, bytes)) return std::nullopt;
        return bytes;
    }

    [[nodiscard]] std::optional<std::uint64_t> IoFailureOffset() const { return ioFailureOffset_; }
    [[nodiscard]] int IoErrorNumber() const { return ioErrorNumber_; }

private:
    ByteSource& source_;
    std::uint64_t byteCount_;
    std::optional<std::uint64_t> ioFailureOffset_;
    int ioErrorNumber_ = 0;
};

// The header at headerOffset, when its 8 bytes lie before parentEnd. The
// payload is cut at parentEnd: a child never reaches past its parent.
[[nodiscard]] inline std::optional<ChunkHeader> ReadChunkHeader(CheckedSource& source,
                                                                std::uint64_t headerOffset,
                                                                std::uint64_t parentEnd) {
    if (parentEnd < kChunkHeaderBytes || parentEnd - kChunkHeaderBytes < headerOffset)
        return std::nullopt;
    std::array<std::byte, kChunkHeaderBytes> bytes;
    if (!source.ReadInto(headerOffset, bytes)) return std::nullopt;
    ChunkHeader header;
    std::memcpy(&header.id, bytes.data(), 4);
    std::memcpy(&header.declaredBytes, bytes.data() + 4, 4);
    header.headerOffset = headerOffset;
    const std::uint64_t room = parentEnd - header.DataOffset();
    header.dataBytes = header.declaredBytes > room ? room : header.declaredBytes;
    return header;
}

// Where the chunk after `header` begins: after the payload and its pad byte.
// Always beyond the header itself, so a walk moves forward even over a chunk
// of size 0; may equal or pass parentEnd, which ends the walk.
[[nodiscard]] inline std::uint64_t NextChunkOffset(const ChunkHeader& header) {
    const std::uint64_t declared = header.declaredBytes;
    return header.DataOffset() + declared + (declared & 1);
}

// The children of a RIFF or LIST payload, or of the whole file, in order.
class ChunkWalker {
public:
    ChunkWalker(CheckedSource& source, std::uint64_t begin, std::uint64_t end)
        : source_(source), next_(begin), end_(end) {}

    // The next child, or nothing at the parent's end (or when its header
    // cannot be read: see CheckedSource::IoFailureOffset).
    [[nodiscard]] std::optional<ChunkHeader> Next() {
        auto header = ReadChunkHeader(source_, next_, end_);
        if (!header) {
            next_ = end_;
            return std::nullopt;
        }
        next_ = NextChunkOffset(*header);
        return header;
    }

private:
    CheckedSource& source_;
    std::uint64_t next_;
    std::uint64_t end_;
};

}  // namespace vexlo::riff
