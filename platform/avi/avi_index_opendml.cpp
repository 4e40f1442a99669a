/*
 * Follows the index tree that starts at a stream's indx chunk and gathers the audio chunks it
 * lists. Collect reads an index header and sends the chunk to CollectIndexes, which calls Collect
 * again for its children, or to CollectChunks, which appends to one list shared by the whole tree.
 * The descent is depth first, so that list grows in entry order and its order check spans index
 * chunks. An error at any level fails the whole tree, and ChunksFromOpenDml hands over the list
 * only when it is not empty and passes a spot check.
 */
#include "platform/avi/avi_index_opendml.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/avi_tolerance.h"
#include "platform/avi/riff_chunks.h"
#include "platform/base/byte_reader.h"

namespace vexlo::avi_parse {
namespace {

using riff::ChunkHeader;
using riff::FourCC;
using riff::TagText;

// OpenDML indexes.
constexpr std::uint64_t kIndexHeaderBytes = 24;
constexpr std::uint64_t kSuperIndexEntryBytes = 16;
constexpr std::uint64_t kStandardIndexEntryBytes = 8;
// A long is 4 bytes, so 4 longs make the 16-byte entry above and 2 longs the 8-byte one.
constexpr std::uint16_t kSuperIndexLongsPerEntry = 4;
constexpr std::uint16_t kStandardIndexLongsPerEntry = 2;
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
constexpr std::uint32_t kChunkSizeMask = 0x7FFFFFFF;  // bit 31: not a key frame

struct IndexHeader {
    std::uint16_t longsPerEntry;
    std::uint8_t subType;
    std::uint8_t type;
    std::uint32_t entriesInUse;
    FourCC chunkId;
    std::uint64_t baseOffset;  // standard indexes only
};

// The 24-byte header of an `indx` or `ix##` chunk.
std::optional<IndexHeader> ParseIndexHeader(std::span<const std::byte> payload) {
    // The fields read take 2 + 1 + 1 + 4 + 4 + 8 = 20 of the 24 bytes; the last 4 are left unread.
    ByteReader reader(payload);
    const auto longsPerEntry = reader.u16();
    const auto subType = reader.u8(), type = reader.u8();
    const auto entriesInUse = reader.u32(), chunkId = reader.u32();
    const auto baseOffset = reader.u64();
    if (!longsPerEntry || !subType || !type || !entriesInUse || !chunkId || !baseOffset)
        return std::nullopt;
    return IndexHeader{*longsPerEntry, *subType, *type, *entriesInUse, *chunkId, *baseOffset};
}

struct SuperIndexEntry {
    std::uint64_t offset;  // of an `ix##` chunk's header
    // Used only to tell an unused entry; the length of the index chunk comes from its own header.
    std::uint32_t size;
};

std::optional<SuperIndexEntry> ParseSuperIndexEntry(std::span<const std::byte> entry) {
    // Only 12 of the entry's 16 bytes are read; the last 4 play no part here.
    ByteReader reader(entry);
    const auto offset = reader.u64();
    const auto size = reader.u32();
    if (!offset || !size) return std::nullopt;
    return SuperIndexEntry{*offset, *size};
}

struct StandardIndexEntry {
    std::uint32_t offset;  // of the chunk's data, from the index's base offset
    std::uint32_t size;    // bit 31: not a key frame
};

std::optional<StandardIndexEntry> ParseStandardIndexEntry(std::span<const std::byte> entry) {
    ByteReader reader(entry);
    const auto offset = reader.u32(), size = reader.u32();
    if (!offset || !size) return std::nullopt;
    return StandardIndexEntry{*offset, *size};
}

// The chunks that an `indx` and the indexes it leads to list, in the order
// they list them; each index chunk is visited once.
class OpenDmlIndexReader {
public:
    // The starting indx counts as visited from the outset, so an entry that leads back to it is
    // refused.
    OpenDmlIndexReader(ParseContext& context, FourCC audioChunkId, std::uint64_t indxOffset)
        : context_(context), audioChunkId_(audioChunkId), visited_{indxOffset} {}

    // Rules 9 and 12: an `indx` or `ix##` chunk and what it lists. False
    // when it makes the index unusable (the reason is noted).
    bool Collect(const ChunkHeader& chunk, int depth) {
        const std::string what =
            "the index " + TagText(chunk.id) + " at byte " + Hex(chunk.headerOffset);
        const auto header = ReadIndexHeader(chunk);
        if (!header) return context_.Unusable(what, "it is shorter than its 24-byte header");
        if (header->chunkId != audioChunkId_)
            return context_.Unusable(
                what, "it indexes " + TagText(header->chunkId) + ", not " + TagText(audioChunkId_));
        if (header->type == kIndexOfIndexes) return CollectIndexes(chunk, *header, what, depth);
        if (header->type != kIndexOfChunks)
            return context_.Unusable(what, "its type " + std::to_string(header->type) +
                                               " lists neither chunks nor indexes");
        return CollectChunks(chunk, *header, what);
    }

    std::vector<AudioChunk>& Chunks() { return chunks_; }

private:
    std::optional<IndexHeader> ReadIndexHeader(const ChunkHeader& chunk) {
        if (chunk.dataBytes < kIndexHeaderBytes) return std::nullopt;
        const auto bytes = context_.Source().Read(chunk.DataOffset(), kIndexHeaderBytes);
        if (!bytes) return std::nullopt;
        return ParseIndexHeader(*bytes);
    }

    // A super index: each entry names an index chunk, collected in turn.
    bool CollectIndexes(const ChunkHeader& chunk, const IndexHeader& header,
                        const std::string& what, int depth) {
        if (header.longsPerEntry != kSuperIndexLongsPerEntry || header.subType != 0)
            return context_.Unusable(what, "its entries are not of 4 longs");
        // Depth is 1 for the stream's indx and grows by one per level. Only super indexes are held
        // to the limit: one at depth kMaxIndexNesting is refused, while a standard index there is
        // still read.
        if (depth >= avi_tolerance::kMaxIndexNesting)
            return context_.Unusable(what, "indexes of indexes are nested too deep");
        const std::uint64_t fileBytes = context_.FileBytes();
        return context_.ForEachIndexEntry(
            chunk, what, chunk.DataOffset() + kIndexHeaderBytes, kSuperIndexEntryBytes,
            header.entriesInUse, [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseSuperIndexEntry(bytes);
                if (!entry) return "an entry is cut short";
                // This test has to come before the visited check: a second all-zero entry would
                // otherwise fail as listed twice.
                if (entry->offset == 0 && entry->size == 0) return std::nullopt;  // unused
                if (entry->offset >= fileBytes)
                    return "an entry points to byte " + Hex(entry->offset) +
                           ", past the file's end";
                // The set covers the whole tree, so a loop through several levels ends here
                // instead of recursing on.
                if (!visited_.insert(entry->offset).second)
                    return "the index at byte " + Hex(entry->offset) +
                           " is listed twice or refers to itself";
                const auto child =
                    riff::ReadChunkHeader(context_.Source(), entry->offset, fileBytes);
                if (!child || !IsIndexChunkId(child->id))
                    return "no ix## chunk at byte " + Hex(entry->offset);
                // The nested call has already noted its reason, so this verdict carries an empty
                // text.
                if (!Collect(*child, depth + 1)) return std::string();
                return std::nullopt;
            });
    }

    // A standard index: each entry names an audio chunk's payload.
    bool CollectChunks(const ChunkHeader& chunk, const IndexHeader& header,
                       const std::string& what) {
        if (header.longsPerEntry != kStandardIndexLongsPerEntry || header.subType != 0)
            return context_.Unusable(what, "its entries are not of 2 longs");
        const std::uint64_t fileBytes = context_.FileBytes();
        // With the base inside the file and entry offsets of 32 bits, the 64-bit sum below does
        // not wrap for any real file size.
        if (header.baseOffset >= fileBytes)
            return context_.Unusable(
                what, "its base offset " + Hex(header.baseOffset) + " is past the file's end");
        return context_.ForEachIndexEntry(
            chunk, what, chunk.DataOffset() + kIndexHeaderBytes, kStandardIndexEntryBytes,
            header.entriesInUse, [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseStandardIndexEntry(bytes);
                if (!entry) return "an entry is cut short";
                // The entry names the payload itself, not the chunk header: base 4096 and offset
                // 520 give 4616, and no 8 header bytes are added as for idx1.
                const std::uint64_t dataOffset = header.baseOffset + entry->offset;
                // Equality passes, so an empty payload at the very end of the file is accepted.
                if (dataOffset > fileBytes)
                    return "an entry points to byte " + Hex(dataOffset) + ", past the file's end";
                // chunks_ also holds what earlier index chunks listed, so the first entry here
                // must follow the last of those.
                if (!FollowsLast(chunks_, dataOffset))
                    return "an entry points to byte " + Hex(dataOffset) +
                           ", not after the chunk listed before it";
                // The top bit is a flag, not length: 0x80000400 becomes 0x400, or 1024 bytes. Left
                // in, it would add 2 GiB to the size.
                chunks_.push_back(context_.ClampToFile(dataOffset, entry->size & kChunkSizeMask));
                return std::nullopt;
            });
    }

    ParseContext& context_;
    FourCC audioChunkId_;
    std::set<std::uint64_t> visited_;
    std::vector<AudioChunk> chunks_;
};

}  // namespace

std::optional<std::vector<AudioChunk>> ChunksFromOpenDml(ParseContext& context,
                                                         const ChunkListings& listings) {
    if (!listings.indx) return std::nullopt;
    OpenDmlIndexReader reader(context, listings.audio.chunkId, listings.indx->headerOffset);
    // A failure part way discards the chunks gathered until then, so the caller gets a complete
    // list or none.
    if (!reader.Collect(*listings.indx, 1)) return std::nullopt;
    const std::string what = "the OpenDML index of stream " + std::to_string(listings.audio.number);
    if (reader.Chunks().empty()) {
        context.Unusable(what, "it lists no chunk");
        return std::nullopt;
    }
    if (!context.SpotCheck(reader.Chunks(), what, listings.audio.chunkId)) return std::nullopt;
    // Chunks() returns a reference, so without the move the whole list would be copied.
    return std::move(reader.Chunks());
}

}  // namespace vexlo::avi_parse
