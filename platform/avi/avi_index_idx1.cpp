/*
 * Turns the entries of an idx1 chunk into a list of audio chunks, each given by payload offset and
 * size. ChunksFromIdx1 first refuses an index it cannot use whole, then runs one callback over the
 * entries. The first entry with a real stream number settles the base through DetectIdx1Base,
 * which tries candidates against chunk headers in the file. Audio entries then add that base and
 * are checked against the file's end and the chunk before. One bad entry rejects the whole index,
 * and the finished list must still pass a spot check.
 */
#include "platform/avi/avi_index_idx1.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/riff_chunks.h"
#include "platform/base/byte_reader.h"

namespace vexlo::avi_parse {
namespace {

using riff::ChunkHeader;
using riff::ChunkWalker;
using riff::FourCC;
using riff::kChunkHeaderBytes;
using riff::TagText;

constexpr std::uint64_t kIdx1EntryBytes = 16;
constexpr std::uint32_t kIdx1ListFlag = 0x1;  // the entry is a `rec ` list
// Bounds the search for the first data chunk; giving up costs only the third candidate base in
// DetectIdx1Base.
constexpr int kIdx1BaseProbeChunks = 16;

struct Idx1Entry {
    FourCC id;
    std::uint32_t flags;
    std::uint32_t offset;  // of the chunk's header, from the movi list or the file
    std::uint32_t size;
};

std::optional<Idx1Entry> ParseIdx1Entry(std::span<const std::byte> entry) {
    ByteReader reader(entry);
    // Declarators are initialized left to right, so this order is the field order in the file.
    const auto id = reader.u32(), flags = reader.u32(), offset = reader.u32(), size = reader.u32();
    if (!id || !flags || !offset || !size) return std::nullopt;
    return Idx1Entry{*id, *flags, *offset, *size};
}

// The first data chunk of the first movi list, found by walking it.
std::optional<std::uint64_t> FirstMoviDataChunk(ParseContext& context, const MoviList& movi) {
    ChunkWalker walker(context.Source(), movi.childrenBegin, movi.end);
    for (int i = 0; i < kIdx1BaseProbeChunks; ++i) {
        const auto chunk = walker.Next();
        if (!chunk) break;
        if (StreamNumberOf(chunk->id)) return chunk->headerOffset;
    }
    return std::nullopt;
}

// Rule 10: idx1 offsets count from the movi type FourCC or from the file's
// start; decided on the first entry with a real stream id.
std::optional<std::uint64_t> DetectIdx1Base(ParseContext& context, const MoviList& firstMovi,
                                            const Idx1Entry& entry) {
    const std::uint64_t fileBytes = context.FileBytes();
    // With a movi list header at 2000, the first candidate is 2008, the place of the type FourCC,
    // and an offset of 4 then means 2012. The second takes offsets as file positions.
    std::vector<std::uint64_t> candidates{firstMovi.headerOffset + kChunkHeaderBytes, 0};
    // The third candidate assumes that this entry names the first data chunk: a chunk at 2012 with
    // offset 12 gives base 2000. The comparison keeps the subtraction from wrapping.
    if (const auto first = FirstMoviDataChunk(context, firstMovi); first && *first >= entry.offset)
        candidates.push_back(*first - entry.offset);
    for (const std::uint64_t base : candidates) {
        // Testing the base first keeps the unsigned subtraction from wrapping.
        if (base > fileBytes || fileBytes - base < entry.offset) continue;
        const auto header = riff::ReadChunkHeader(context.Source(), base + entry.offset, fileBytes);
        if (header && header->id == entry.id && header->declaredBytes == entry.size) return base;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<AudioChunk>> ChunksFromIdx1(ParseContext& context,
                                                      const ChunkListings& listings) {
    if (!listings.idx1 || listings.moviLists.empty()) return std::nullopt;
    const ChunkHeader& idx1 = *listings.idx1;
    const std::string what = "idx1 at byte " + Hex(idx1.headerOffset);
    if (listings.riffParts > 1) {
        context.Unusable(what, "it covers only the first of " + std::to_string(listings.riffParts) +
                                   " RIFF parts");
        return std::nullopt;
    }
    const FourCC audioId = listings.audio.chunkId;
    const std::uint64_t fileBytes = context.FileBytes();
    // An idx1 follows the movi list it indexes: when the file ends inside
    // it, the list before it is whole, and a walk finds every chunk its lost
    // entries named.
    if (idx1.DataOffset() > fileBytes || fileBytes - idx1.DataOffset() < idx1.declaredBytes) {
        context.Unusable(what, "the file ends inside it");
        return std::nullopt;
    }
    std::optional<std::uint64_t> base;
    std::vector<AudioChunk> chunks;
    // Only whole entries count: 40 bytes of data give 2, and the last 8 are ignored.
    const bool usable = context.ForEachIndexEntry(
        idx1, what, idx1.DataOffset(), kIdx1EntryBytes, idx1.dataBytes / kIdx1EntryBytes,
        [&](std::span<const std::byte> bytes) -> EntryVerdict {
            const auto entry = ParseIdx1Entry(bytes);
            if (!entry) return "an entry is cut short";
            if (entry->flags & kIdx1ListFlag) return std::nullopt;
            const auto stream = StreamNumberOf(entry->id);
            // Skipped before the base is decided, so that an entry of no real stream cannot settle
            // it.
            if (!stream || *stream >= listings.streamCount) return std::nullopt;
            if (!base) {
                base = DetectIdx1Base(context, listings.moviLists.front(), *entry);
                if (!base) return "its offsets fit neither the movi list nor the file";
            }
            // This filter comes after the base test because an entry of another real stream may
            // settle the base too.
            if (entry->id != audioId) return std::nullopt;
            const std::uint64_t headerOffset = *base + entry->offset;
            if (headerOffset > fileBytes || fileBytes - headerOffset < kChunkHeaderBytes)
                return "an entry points to byte " + Hex(headerOffset) + ", past the file's end";
            if (!FollowsLast(chunks, headerOffset + kChunkHeaderBytes))
                return "an entry points to byte " + Hex(headerOffset) +
                       ", not after the chunk listed before it";
            // The offset names the header, so the payload starts 8 bytes later: base 2008 and
            // offset 4 give 2020.
            chunks.push_back(context.ClampToFile(headerOffset + kChunkHeaderBytes, entry->size));
            return std::nullopt;
        });
    if (!usable) return std::nullopt;
    if (chunks.empty()) {
        context.Unusable(what, "it lists no " + TagText(audioId) + " chunk");
        return std::nullopt;
    }
    if (!context.SpotCheck(chunks, what, audioId)) return std::nullopt;
    return chunks;
}

}  // namespace vexlo::avi_parse
