/*
 * Checks a Vorbis track's extra bytes from front to back and returns the first fault it meets,
 * worded for a message. VorbisHeaderDamage reads the two laced sizes, cuts the bytes into three
 * spans, compares types and tags, and only then hands the first span to IdentificationDamage,
 * which reads fields at fixed offsets. The small readers check no bounds, so a size test has to
 * come before the reads it covers.
 */
#include "platform/codec/vorbis_headers.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexlo::codec {
namespace {

constexpr std::size_t kHeaderCount = 3;
constexpr std::array<unsigned, kHeaderCount> kHeaderTypes = {1, 3, 5};
constexpr std::array<const char*, kHeaderCount> kHeaderNames = {"identification", "comment",
                                                                "setup"};
constexpr char kVorbisTag[] = "vorbis";
constexpr std::size_t kTagBytes = sizeof kVorbisTag - 1;
// Type, tag, version (4), channels (1), rate (4), three bit rates (12),
// block sizes (1), framing (1).
constexpr std::size_t kIdentificationBytes = 1 + kTagBytes + 4 + 1 + 4 + 12 + 1 + 1;
constexpr unsigned kMinBlockSizeBits = 6;   // 64 samples
constexpr unsigned kMaxBlockSizeBits = 13;  // 8192 samples

unsigned ByteAt(std::span<const std::byte> bytes, std::size_t at) {
    return std::to_integer<unsigned>(bytes[at]);
}

// Little-endian: the bytes 44 AC 00 00 read as 44100. The caller makes sure that four bytes lie at
// `at`.
std::uint32_t U32At(std::span<const std::byte> bytes, std::size_t at) {
    return ByteAt(bytes, at) | ByteAt(bytes, at + 1) << 8 | ByteAt(bytes, at + 2) << 16 |
           static_cast<std::uint32_t>(ByteAt(bytes, at + 3)) << 24;
}

std::string Header(std::size_t index) {
    return std::string("the Vorbis ") + kHeaderNames[index] + " header";
}

std::optional<std::string> IdentificationDamage(std::span<const std::byte> header) {
    const std::string name = Header(0);
    // The reads below go up to offset 29, so 30 bytes must be there; a longer header passes.
    if (header.size() < kIdentificationBytes)
        return name + " is " + std::to_string(header.size()) + " bytes long, not " +
               std::to_string(kIdentificationBytes);
    if (ByteAt(header, 11) == 0) return name + " gives 0 channels";
    if (U32At(header, 12) == 0) return name + " gives a rate of 0";
    const unsigned sizes = ByteAt(header, 28);
    // Two exponents share the byte, the small block's in the low half: 0xB8 gives 8 and 11, blocks
    // of 256 and 2048 samples.
    const unsigned small = sizes & 0x0F;
    const unsigned large = sizes >> 4;
    // The order test carries the two limits over to the other ends, so both exponents lie in 6 to
    // 13.
    if (small < kMinBlockSizeBits || large > kMaxBlockSizeBits || small > large)
        return name + " gives block sizes of 2^" + std::to_string(small) + " and 2^" +
               std::to_string(large) + " samples";
    if ((ByteAt(header, 29) & 1) == 0) return name + " lacks its framing bit";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VorbisHeaderDamage(std::span<const std::byte> extradata) {
    if (extradata.empty()) return std::string("the Vorbis headers are missing");
    if (ByteAt(extradata, 0) != kHeaderCount - 1)
        return "the Vorbis headers are laced as " + std::to_string(ByteAt(extradata, 0) + 1) +
               " packets, not " + std::to_string(kHeaderCount);
    // The sizes of the first two headers; the third takes the rest.
    std::vector<std::size_t> sizes;
    std::size_t at = 1;
    for (std::size_t i = 0; i + 1 < kHeaderCount; ++i) {
        std::size_t size = 0;
        // A part of 255 means that another follows: 300 is laced as 255, 45, and 255 itself as
        // 255, 0.
        for (;;) {
            if (at >= extradata.size())
                return "the Vorbis headers end inside their lacing, at byte " + std::to_string(at);
            const unsigned part = ByteAt(extradata, at++);
            size += part;
            if (part < 255) break;
        }
        sizes.push_back(size);
    }
    std::vector<std::span<const std::byte>> headers;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // `at` never passes the end, neither in the lacing loop nor here, so the subtraction
        // cannot wrap.
        if (sizes[i] > extradata.size() - at)
            return Header(i) + " is cut off: " + std::to_string(sizes[i]) + " bytes laced, " +
                   std::to_string(extradata.size() - at) + " there";
        headers.push_back(extradata.subspan(at, sizes[i]));
        at += sizes[i];
    }
    headers.push_back(extradata.subspan(at));
    for (std::size_t i = 0; i < kHeaderCount; ++i) {
        const std::span<const std::byte> header = headers[i];
        // The length test comes first because a header may be empty: one laced as 0, or the third
        // when nothing is left.
        if (header.size() < 1 + kTagBytes || ByteAt(header, 0) != kHeaderTypes[i] ||
            std::memcmp(header.data() + 1, kVorbisTag, kTagBytes) != 0)
            return Header(i) + " does not begin with its type " + std::to_string(kHeaderTypes[i]) +
                   " and \"vorbis\"";
    }
    return IdentificationDamage(headers[0]);
}

}  // namespace vexlo::codec
