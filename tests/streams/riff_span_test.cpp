// The RIFF walk over bytes in memory: padding either way, sizes that lie, and
// a walk that always moves forward and never reads past its bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/riff_span.h"
#include "tests/support/riff_builder.h"

namespace vexlo::test {
namespace {

// Builds chunk layouts as bytes, runs SpanChunkWalker over them through Walk, and compares the
// chunks seen with a hand-written list. Walk also checks at each step that the walker advanced and
// that the payload stays inside the buffer, so every layout tests these rules too. A separate test
// covers ReadForm, which reads the header in front of the chunks. The spans only view the byte
// vectors, which must outlive them.
std::span<const std::byte> AsSpan(const Bytes& bytes) { return std::as_bytes(std::span(bytes)); }

// The first character sits in the lowest byte, so the loop shifts upward from bit 0.
std::string IdText(std::uint32_t id) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char>((id >> (8 * i)) & 0xFF);
    return text;
}

// The defaulted comparison lets whole vectors of chunks be compared at once. Offsets count from
// the start of the buffer.
struct SeenChunk {
    std::string id;
    std::size_t headerOffset;
    std::size_t payloadBytes;
    bool clamped;
    bool operator==(const SeenChunk&) const = default;
};

std::vector<SeenChunk> Walk(const Bytes& bytes, std::size_t begin, riff::Padding padding) {
    riff::SpanChunkWalker walker(AsSpan(bytes), begin, padding);
    std::vector<SeenChunk> seen;
    // The bound turns a walker that never ends into a failure instead of a hang; the layouts here
    // hold two chunks at most.
    for (int guard = 0; guard < 100; ++guard) {
        const std::size_t before = walker.Offset();
        const auto chunk = walker.Next();
        if (!chunk) {
            // At least, not equal, because a walk may begin beyond the end.
            EXPECT_GE(walker.Offset(), bytes.size()) << "a walk that ends stays at its end";
            return seen;
        }
        EXPECT_GT(walker.Offset(), before) << "the walk did not move";
        const std::byte* end = AsSpan(bytes).data() + bytes.size();
        EXPECT_LE(chunk->payload.data() + chunk->payload.size(), end);
        seen.push_back(
            {IdText(chunk->id), chunk->headerOffset, chunk->payload.size(), chunk->Clamped()});
    }
    ADD_FAILURE() << "the walk does not end";
    return seen;
}

struct WalkCase {
    const char* name;
    Bytes bytes;
    riff::Padding padding;
    std::vector<SeenChunk> expected;
};

// Offsets follow from the 8-byte chunk header: a 3-byte payload puts the next header at 8 + 3 + 1
// = 12 with padding and at 11 without. An oversized length is cut to the bytes that remain and
// marked as clamped, while an incomplete header yields no chunk.
TEST(SpanChunkWalker, WalksAsTheLayoutSays) {
    const Bytes odd = RiffBuilder().Chunk("abcd", Bytes(3, 1)).Chunk("efgh", Bytes(2, 2)).bytes();
    const Bytes unpadded =
        RiffBuilder().Chunk("abcd", Bytes(3, 1), false).Chunk("efgh", Bytes(2, 2)).bytes();
    Bytes huge = RiffBuilder().Chunk("abcd", Bytes(4, 1)).Chunk("big ", Bytes(6, 2)).bytes();
    // The first chunk takes 12 bytes and the second id four more, so its size field is bytes 16 to
    // 19.
    huge[16] = huge[17] = huge[18] = huge[19] = 0xFF;  // the second size: 2^32 - 1
    Bytes cutHeader = odd;
    cutHeader.resize(12 + 5);  // the second header is 5 bytes short of its 8
    const WalkCase cases[] = {
        {"odd payload and its pad byte",
         odd,
         riff::Padding::Even,
         {{"abcd", 0, 3, false}, {"efgh", 12, 2, false}}},
        {"no pad bytes",
         unpadded,
         riff::Padding::None,
         {{"abcd", 0, 3, false}, {"efgh", 11, 2, false}}},
        {"empty chunks",
         RiffBuilder().Chunk("a   ", {}).Chunk("b   ", {}).bytes(),
         riff::Padding::Even,
         {{"a   ", 0, 0, false}, {"b   ", 8, 0, false}}},
        {"a size that runs past the end, near 2^32",
         huge,
         riff::Padding::Even,
         {{"abcd", 0, 4, false}, {"big ", 12, 6, true}}},
        {"a header cut short", cutHeader, riff::Padding::Even, {{"abcd", 0, 3, false}}},
        {"nothing at all", {}, riff::Padding::Even, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Walk(c.bytes, 0, c.padding), c.expected);
    }
    // A walk that begins beyond its bytes yields nothing.
    EXPECT_TRUE(Walk(odd, odd.size() + 100, riff::Padding::Even).empty());
}

TEST(SpanChunkWalker, ReadsTheFormHeaderOnlyWhenWhole) {
    RiffBuilder riff;
    riff.Open("RIFF", "WAVE").Chunk("fmt ", Bytes(16, 0)).Close();
    const auto form = riff::ReadForm(AsSpan(riff.bytes()));
    ASSERT_TRUE(form);
    EXPECT_EQ(IdText(form->id), "RIFF");
    EXPECT_EQ(IdText(form->formType), "WAVE");
    // The declared size counts the form type, the chunk header and the payload: 28 bytes.
    EXPECT_EQ(form->declaredBytes, 4u + 8 + 16);
    // One byte short of the 12-byte form header.
    const Bytes shortHeader(riff.bytes().begin(), riff.bytes().begin() + 11);
    EXPECT_FALSE(riff::ReadForm(AsSpan(shortHeader)));
}

}  // namespace
}  // namespace vexlo::test
