#include "platform/avi/avi_container.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "platform/avi/avi_parse_context.h"
#include "platform/avi/avi_tolerance.h"
#include "platform/avi/avifile.h"
#include "platform/avi/riff_chunks.h"
#include "platform/base/byte_reader.h"
#include "platform/base/wave_format_tags.h"

namespace vexlo {
namespace {

using avi_parse::AudioStream;
using avi_parse::ChunkListings;
using avi_parse::EntryVerdict;
using avi_parse::Failure;
using avi_parse::FollowsLast;
using avi_parse::Hex;
using avi_parse::IsIndexChunkId;
using avi_parse::kIdx1;
using avi_parse::kMoviType;
using avi_parse::MoviList;
using avi_parse::ParseContext;
using avi_parse::StreamNumberOf;
using riff::ChunkHeader;
using riff::ChunkWalker;
using riff::FourCC;
using riff::kChunkHeaderBytes;
using riff::kListTypeBytes;
using riff::Tag;
using riff::TagText;
namespace tolerance = avi_tolerance;

// ---- The OpenDML indexes (rules 9, 12 and 14) --------------------------------

// OpenDML indexes.
constexpr std::uint64_t kIndexHeaderBytes = 24;
constexpr std::uint64_t kSuperIndexEntryBytes = 16;
constexpr std::uint64_t kStandardIndexEntryBytes = 8;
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
    std::uint32_t size;
};

std::optional<SuperIndexEntry> ParseSuperIndexEntry(std::span<const std::byte> entry) {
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
        if (depth >= avi_tolerance::kMaxIndexNesting)
            return context_.Unusable(what, "indexes of indexes are nested too deep");
        const std::uint64_t fileBytes = context_.FileBytes();
        return context_.ForEachIndexEntry(
            chunk, what, chunk.DataOffset() + kIndexHeaderBytes, kSuperIndexEntryBytes,
            header.entriesInUse, [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseSuperIndexEntry(bytes);
                if (!entry) return "an entry is cut short";
                if (entry->offset == 0 && entry->size == 0) return std::nullopt;  // unused
                if (entry->offset >= fileBytes)
                    return "an entry points to byte " + Hex(entry->offset) +
                           ", past the file's end";
                if (!visited_.insert(entry->offset).second)
                    return "the index at byte " + Hex(entry->offset) +
                           " is listed twice or refers to itself";
                const auto child =
                    riff::ReadChunkHeader(context_.Source(), entry->offset, fileBytes);
                if (!child || !IsIndexChunkId(child->id))
                    return "no ix## chunk at byte " + Hex(entry->offset);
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
        if (header.baseOffset >= fileBytes)
            return context_.Unusable(
                what, "its base offset " + Hex(header.baseOffset) + " is past the file's end");
        return context_.ForEachIndexEntry(
            chunk, what, chunk.DataOffset() + kIndexHeaderBytes, kStandardIndexEntryBytes,
            header.entriesInUse, [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseStandardIndexEntry(bytes);
                if (!entry) return "an entry is cut short";
                const std::uint64_t dataOffset = header.baseOffset + entry->offset;
                if (dataOffset > fileBytes)
                    return "an entry points to byte " + Hex(dataOffset) + ", past the file's end";
                if (!FollowsLast(chunks_, dataOffset))
                    return "an entry points to byte " + Hex(dataOffset) +
                           ", not after the chunk listed before it";
                chunks_.push_back(context_.ClampToFile(dataOffset, entry->size & kChunkSizeMask));
                return std::nullopt;
            });
    }

    ParseContext& context_;
    FourCC audioChunkId_;
    std::set<std::uint64_t> visited_;
    std::vector<AudioChunk> chunks_;
};

std::optional<std::vector<AudioChunk>> ChunksFromOpenDml(ParseContext& context,
                                                         const ChunkListings& listings) {
    if (!listings.indx) return std::nullopt;
    OpenDmlIndexReader reader(context, listings.audio.chunkId, listings.indx->headerOffset);
    if (!reader.Collect(*listings.indx, 1)) return std::nullopt;
    const std::string what = "the OpenDML index of stream " + std::to_string(listings.audio.number);
    if (reader.Chunks().empty()) {
        context.Unusable(what, "it lists no chunk");
        return std::nullopt;
    }
    if (!context.SpotCheck(reader.Chunks(), what, listings.audio.chunkId)) return std::nullopt;
    return std::move(reader.Chunks());
}

// ---- idx1 (rules 10, 12 and 14) ----------------------------------------------

constexpr std::uint64_t kIdx1EntryBytes = 16;
constexpr std::uint32_t kIdx1ListFlag = 0x1;  // the entry is a `rec ` list
constexpr int kIdx1BaseProbeChunks = 16;

struct Idx1Entry {
    FourCC id;
    std::uint32_t flags;
    std::uint32_t offset;  // of the chunk's header, from the movi list or the file
    std::uint32_t size;
};

std::optional<Idx1Entry> ParseIdx1Entry(std::span<const std::byte> entry) {
    ByteReader reader(entry);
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
    std::vector<std::uint64_t> candidates{firstMovi.headerOffset + kChunkHeaderBytes, 0};
    if (const auto first = FirstMoviDataChunk(context, firstMovi); first && *first >= entry.offset)
        candidates.push_back(*first - entry.offset);
    for (const std::uint64_t base : candidates) {
        if (base > fileBytes || fileBytes - base < entry.offset) continue;
        const auto header = riff::ReadChunkHeader(context.Source(), base + entry.offset, fileBytes);
        if (header && header->id == entry.id && header->declaredBytes == entry.size) return base;
    }
    return std::nullopt;
}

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
    std::optional<std::uint64_t> base;
    std::vector<AudioChunk> chunks;
    const bool usable = context.ForEachIndexEntry(
        idx1, what, idx1.DataOffset(), kIdx1EntryBytes, idx1.dataBytes / kIdx1EntryBytes,
        [&](std::span<const std::byte> bytes) -> EntryVerdict {
            const auto entry = ParseIdx1Entry(bytes);
            if (!entry) return "an entry is cut short";
            if (entry->flags & kIdx1ListFlag) return std::nullopt;
            const auto stream = StreamNumberOf(entry->id);
            if (!stream || *stream >= listings.streamCount) return std::nullopt;
            if (!base) {
                base = DetectIdx1Base(context, listings.moviLists.front(), *entry);
                if (!base) return "its offsets fit neither the movi list nor the file";
            }
            if (entry->id != audioId) return std::nullopt;
            const std::uint64_t headerOffset = *base + entry->offset;
            if (headerOffset > fileBytes || fileBytes - headerOffset < kChunkHeaderBytes)
                return "an entry points to byte " + Hex(headerOffset) + ", past the file's end";
            if (!FollowsLast(chunks, headerOffset + kChunkHeaderBytes))
                return "an entry points to byte " + Hex(headerOffset) +
                       ", not after the chunk listed before it";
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

// ---- The walk of `movi` (rules 4, 5, 11, 14 and 15) ---------------------------

constexpr FourCC kRecType = Tag("rec ");

// A resync reads small blocks first, as the next chunk is usually near, and
// larger ones the longer it searches: the bytes read stay in proportion to
// the bytes skipped.
constexpr std::size_t kFirstResyncBlockBytes = 256;
constexpr std::size_t kResyncBlockBytes = 64 << 10;

// An 8-byte chunk header's two fields, from bytes in memory.
struct ChunkFields {
    FourCC id;
    std::uint32_t size;
};

std::optional<ChunkFields> ParseChunkFields(std::span<const std::byte> bytes) {
    ByteReader reader(bytes);
    const auto id = reader.u32(), size = reader.u32();
    if (!id || !size) return std::nullopt;
    return ChunkFields{*id, *size};
}

// What a walk of `movi` accepts as a chunk header. `idx1` and `RIFF` turn up
// there when a movi or RIFF size reached to the file's end (rule 1).
bool IsPlausibleMoviId(FourCC id) {
    return StreamNumberOf(id) || IsIndexChunkId(id) || id == riff::kList || id == riff::kJunk ||
           id == kIdx1 || id == riff::kRiff;
}

// The chunks that may follow the end of an interrupted recording's last
// `movi` list (rule 15).
bool IsRecoverableId(FourCC id) {
    return StreamNumberOf(id) || IsIndexChunkId(id) || id == riff::kJunk;
}

// Walks movi lists chunk by chunk and lists the audio chunks it meets. With
// recoverFrom, the last list is walked on to the file's end, and past
// recoverFrom only over movi chunks (rule 15).
class MoviWalker {
public:
    MoviWalker(ParseContext& context, FourCC audioChunkId,
               std::optional<std::uint64_t> recoverFrom = std::nullopt)
        : context_(context), audioChunkId_(audioChunkId), recoverFrom_(recoverFrom) {}

    std::vector<AudioChunk> Walk(const std::vector<MoviList>& lists) {
        std::vector<AudioChunk> chunks;
        for (const MoviList& movi : lists) {
            const bool onToTheEnd = recoverFrom_ && &movi == &lists.back();
            WalkList(movi.childrenBegin, onToTheEnd ? context_.FileBytes() : movi.end, 0, chunks);
        }
        return chunks;
    }

    // The chunks a recovery walk took past recoverFrom.
    [[nodiscard]] std::uint64_t RecoveredChunks() const { return recoveredChunks_; }

private:
    void WalkList(std::uint64_t begin, std::uint64_t end, int depth,
                  std::vector<AudioChunk>& chunks) {
        std::uint64_t position = begin;
        bool afterOddChunk = false;
        while (position < end && end - position >= kChunkHeaderBytes) {
            const auto header = HeaderAt(position, end, depth, afterOddChunk);
            if (!header) return;
            if (header->id == riff::kRiff && header->dataBytes >= kListTypeBytes) {
                // A RIFF 'AVIX' inside an overlong list: go on with its children.
                afterOddChunk = false;
                position = header->DataOffset() + kListTypeBytes;
                continue;
            }
            if (header->id == riff::kList) {
                const auto type = context_.ListType(*header);
                if ((type == kRecType || type == kMoviType) &&
                    depth < avi_tolerance::kMaxRecNesting)
                    WalkList(header->DataOffset() + kListTypeBytes, header->DataEnd(), depth + 1,
                             chunks);
            } else if (header->id == audioChunkId_) {
                TakeAudioChunk(*header, chunks);
            }
            afterOddChunk = (header->declaredBytes & 1) != 0;
            position = riff::NextChunkOffset(*header);
        }
    }

    // The chunk the walk takes at `position`: the one whose header is there,
    // or the one that rules 4 and 5 find instead; past recoverFrom, only a
    // movi chunk. Nothing ends the walk of the list.
    std::optional<ChunkHeader> HeaderAt(std::uint64_t position, std::uint64_t end, int depth,
                                        bool afterOddChunk) {
        auto header = riff::ReadChunkHeader(context_.Source(), position, end);
        if (!header) return std::nullopt;
        if (depth == 0 && recoverFrom_ && position >= *recoverFrom_) {
            // Rule 15: past the sizes' end, only movi chunks, up to the
            // first bytes that are none.
            if (!Recoverable(*header) && afterOddChunk) {
                header = riff::ReadChunkHeader(context_.Source(), position - 1, end);
                if (!header) return std::nullopt;
            }
            if (!Recoverable(*header)) return std::nullopt;
            ++recoveredChunks_;
            return header;
        }
        if (Plausible(*header, end)) return header;
        if (afterOddChunk) {  // rule 4
            auto earlier = riff::ReadChunkHeader(context_.Source(), position - 1, end);
            if (earlier && Plausible(*earlier, end)) {
                context_.Note("the odd-sized chunk before byte " + Hex(position) +
                              " has no pad byte");
                return earlier;
            }
        }
        auto found = Resync(position + 1, end);  // rule 5
        if (!found) {
            context_.Note("no chunk found after byte " + Hex(position) +
                          "; the rest of the movi list up to byte " + Hex(end) + " is skipped");
            return std::nullopt;
        }
        context_.Note("bytes " + Hex(position) + " to " + Hex(found->headerOffset) +
                      " of a movi list are no chunk; skipped");
        return found;
    }

    void TakeAudioChunk(const ChunkHeader& header, std::vector<AudioChunk>& chunks) {
        if (!FollowsLast(chunks, header.DataOffset())) {
            context_.Note("the audio chunk at byte " + Hex(header.headerOffset) +
                          " overlaps the one before; dropped");
            return;
        }
        if (header.Clamped())
            context_.Note("the file is cut off: the audio chunk at byte " +
                          Hex(header.headerOffset) + " has " + std::to_string(header.dataBytes) +
                          " of its " + std::to_string(header.declaredBytes) + " bytes");
        chunks.push_back(
            AudioChunk{header.DataOffset(), static_cast<std::uint32_t>(header.dataBytes)});
    }

    // A header that a movi walk accepts as a chunk. A chunk may reach past its
    // list's end only where the list ends with the file (rule 2).
    bool Plausible(const ChunkHeader& header, std::uint64_t end) const {
        return IsPlausibleMoviId(header.id) && (!header.Clamped() || end == context_.FileBytes());
    }

    bool Recoverable(const ChunkHeader& header) {
        if (header.id == riff::kList) return context_.ListType(header) == kRecType;
        return IsRecoverableId(header.id);
    }

    // Rule 5: the next plausible chunk header in [from, end), which must fit
    // in the list.
    std::optional<ChunkHeader> Resync(std::uint64_t from, std::uint64_t end) {
        const std::uint64_t limit = end - from > avi_tolerance::kResyncScanBytes
                                        ? from + avi_tolerance::kResyncScanBytes
                                        : end;
        std::uint64_t blockStart = from;
        std::uint64_t scanBytes = kFirstResyncBlockBytes;
        while (blockStart < limit && end - blockStart >= kChunkHeaderBytes) {
            const std::uint64_t blockBytes =
                std::min<std::uint64_t>(scanBytes + kChunkHeaderBytes - 1, end - blockStart);
            scanBytes = std::min<std::uint64_t>(scanBytes * 2, kResyncBlockBytes);
            const auto block = context_.Source().Read(blockStart, blockBytes);
            if (!block) return std::nullopt;
            for (std::size_t i = 0; i + kChunkHeaderBytes <= block->size(); ++i) {
                if (blockStart + i >= limit) return std::nullopt;
                const auto fields = ParseChunkFields(std::span<const std::byte>(*block).subspan(i));
                const std::uint64_t at = blockStart + i;
                if (fields && IsPlausibleMoviId(fields->id) &&
                    fields->size <= end - at - kChunkHeaderBytes)
                    return riff::ReadChunkHeader(context_.Source(), at, end);
            }
            blockStart += block->size() - (kChunkHeaderBytes - 1);
        }
        return std::nullopt;
    }

    ParseContext& context_;
    FourCC audioChunkId_;
    std::optional<std::uint64_t> recoverFrom_;
    std::uint64_t recoveredChunks_ = 0;
};

std::vector<AudioChunk> ChunksFromWalk(ParseContext& context, const ChunkListings& listings) {
    return MoviWalker(context, listings.audio.chunkId).Walk(listings.moviLists);
}

// Rule 15: when the last movi list ends before the file does, a writer may
// have been stopped before it fixed the sizes. Then the list is walked on
// past its end as long as movi chunks follow there; when any do, that walk
// lists the chunks.
std::optional<std::vector<AudioChunk>> ChunksOfInterruptedRecording(ParseContext& context,
                                                                    const ChunkListings& listings) {
    if (listings.moviLists.empty()) return std::nullopt;
    const MoviList& last = listings.moviLists.back();
    const std::uint64_t declaredEnd = last.end;
    if (declaredEnd >= context.FileBytes()) return std::nullopt;
    const std::size_t notesBefore = context.NoteCount();
    MoviWalker walker(context, listings.audio.chunkId, declaredEnd);
    std::vector<AudioChunk> chunks = walker.Walk(listings.moviLists);
    if (walker.RecoveredChunks() == 0) {
        context.DropNotesFrom(notesBefore);
        return std::nullopt;
    }
    // The one warning says it all: the list's size is one of the sizes.
    if (last.sizeNote) context.DropNote(*last.sizeNote);
    context.Note("the file's sizes are out of date (an interrupted recording?): " +
                 std::to_string(walker.RecoveredChunks()) + " chunks recovered after byte " +
                 Hex(declaredEnd));
    return chunks;
}

// ---- The layout and the header lists ----------------------------------------

constexpr FourCC kAviType = Tag("AVI ");
constexpr FourCC kAvixType = Tag("AVIX");
constexpr FourCC kHdrlType = Tag("hdrl");
constexpr FourCC kStrlType = Tag("strl");
constexpr FourCC kOdmlType = Tag("odml");
constexpr FourCC kAvih = Tag("avih");
constexpr FourCC kStrh = Tag("strh");
constexpr FourCC kStrf = Tag("strf");
constexpr FourCC kIndx = Tag("indx");
constexpr FourCC kAudioStreamType = Tag("auds");

constexpr std::uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, form type

// strh fields (offsets in its payload).
constexpr std::size_t kStrhScale = 20;
// dwRate, dwStart and dwLength follow dwScale.
constexpr std::size_t kStrhSampleSize = 44;

// WAVEFORMATEX fields.
constexpr std::size_t kFormatBlockAlign = 12;
constexpr std::size_t kFormatCbSize = 16;

// Chunk ids are four printable ASCII characters. Where a structural walk (the
// file's top level, a RIFF part, hdrl, strl) meets anything else, the rest is
// no chunk structure: stopping there keeps a walk from crawling 8 bytes at a
// time through a region of zeros.
bool IsPrintableId(FourCC id) {
    for (int i = 0; i < 4; ++i) {
        const char c = riff::TagChar(id, i);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// ---- Parse functions, one per record: each reads its record's bytes through
// its own ByteReader and gives nothing when they are too few.

// The fields of `strh` that matter for an audio stream (its first 48 bytes).
struct StreamHeader {
    FourCC type = 0;  // fccType
    AudioStreamHeader timing;
};

std::optional<StreamHeader> ParseStreamHeader(std::span<const std::byte> payload) {
    ByteReader reader(payload);
    StreamHeader header;
    const auto type = reader.u32();
    if (!type || !reader.seek(kStrhScale)) return std::nullopt;
    const auto scale = reader.u32(), rate = reader.u32(), start = reader.u32(),
               length = reader.u32();
    if (!scale || !rate || !start || !length || !reader.seek(kStrhSampleSize)) return std::nullopt;
    const auto sampleSize = reader.u32();
    if (!sampleSize) return std::nullopt;
    header.type = *type;
    header.timing = AudioStreamHeader{*scale, *rate, *start, *length, *sampleSize};
    return header;
}

// What the reader needs of a WAVEFORMAT (14 bytes or more).
struct FormatBasics {
    WORD tag = 0;
    WORD blockAlign = 0;
};

std::optional<FormatBasics> ParseFormatBasics(std::span<const std::byte> format) {
    ByteReader reader(format);
    const auto tag = reader.u16();
    if (!tag || !reader.seek(kFormatBlockAlign)) return std::nullopt;
    const auto blockAlign = reader.u16();
    if (!blockAlign) return std::nullopt;
    return FormatBasics{*tag, *blockAlign};
}

// cbSize of a WAVEFORMATEX (18 bytes or more).
std::optional<WORD> ParseFormatCbSize(std::span<const std::byte> format) {
    ByteReader reader(format);
    if (!reader.seek(kFormatCbSize)) return std::nullopt;
    return reader.u16();
}

// Rule 8 of avi_tolerance.h.
std::uint32_t DecideSampleBytes(std::span<const std::byte> format, std::uint32_t sampleSize) {
    if (sampleSize == 0) return 0;
    const auto basics = ParseFormatBasics(format);
    if (!basics) return sampleSize;
    const WORD tag = basics->tag;
    const WORD blockAlign = basics->blockAlign;
    const bool blockFormat = tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat ||
                             tag == kWaveFormatALaw || tag == kWaveFormatMuLaw ||
                             tag == kWaveFormatMsAdpcm || tag == kWaveFormatImaAdpcm ||
                             tag == kWaveFormatExtensible;
    if (blockFormat) return blockAlign != 0 ? blockAlign : sampleSize;
    // Framed audio with a sample size of many bytes: its frames are no
    // samples of that size, and a count in whole samples would leave out the
    // track's last bytes.
    const bool framed = tag == kWaveFormatMpeg || tag == kWaveFormatMp3 || tag == kWaveFormatAac ||
                        tag == kWaveFormatMpegHeAac || tag == kWaveFormatAacFaad ||
                        tag == kWaveFormatAc3 || tag == kWaveFormatDts;
    return framed && sampleSize > 1 ? 0 : sampleSize;
}

AviParseFailure BadFormat(std::string message, std::uint64_t byteOffset) {
    return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset);
}

AviParseFailure NotAvi(std::string message, std::optional<std::uint64_t> byteOffset = {}) {
    return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset,
                   ErrorReason::NotAnAviFile);
}

class AviParser {
public:
    AviParser(ByteSource& source, std::uint32_t wantedAudio)
        : context_(source), fileBytes_(source.Size()), wantedAudio_(wantedAudio) {}

    AviParseResult Parse() {
        if (fileBytes_ < kRiffHeaderBytes)
            return NotAvi("not an AVI file: it holds only " + std::to_string(fileBytes_) +
                          " bytes");
        const auto riffHeader = riff::ReadChunkHeader(context_.Source(), 0, fileBytes_);
        const auto formType = context_.FourCCAt(kChunkHeaderBytes);
        if (!riffHeader || !formType) return IoFailureOr("cannot read the file header", 0);
        if (riffHeader->id != riff::kRiff || *formType != kAviType)
            return NotAvi("not an AVI file: it begins with " + TagText(riffHeader->id) + " " +
                              TagText(*formType) + " instead of RIFF AVI",
                          0);

        ReadLayout(*riffHeader);
        if (auto failure = ReadHeaderList()) return std::move(*failure);
        if (auto failure = context_.PendingIoFailure()) return std::move(*failure);
        track_.file = AviFileLayout{listings_.riffParts,
                                    listings_.riffParts > 1 || sawIndx_ || sawOdml_, audioCount_};
        context_.EndFileNotes();
        if (formatNote_) context_.Note(std::move(*formatNote_));

        track_.sampleBytes = DecideSampleBytes(track_.format, track_.header.sampleSize);
        listings_.audio =
            AudioStream{track_.streamNumber, avi_parse::AudioChunkId(track_.streamNumber)};
        ListAudioChunks();
        if (auto failure = context_.PendingIoFailure()) return std::move(*failure);
        context_.MoveNotesInto(track_);
        return std::move(track_);
    }

private:
    AviParseFailure IoFailureOr(std::string message, std::uint64_t byteOffset) {
        if (auto failure = context_.PendingIoFailure()) return std::move(*failure);
        return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset);
    }

    // Rules 9 to 11 and 15: the first source that lists the audio chunks.
    void ListAudioChunks() {
        const auto& lists = listings_.moviLists;
        const bool idx1AfterMovi =
            listings_.idx1 && !lists.empty() && listings_.idx1->headerOffset >= lists.back().end;
        std::optional<std::vector<AudioChunk>> recovered;
        if (!idx1AfterMovi) recovered = ChunksOfInterruptedRecording(context_, listings_);
        if (recovered) {
            track_.chunks = std::move(*recovered);
            track_.chunkSource = ChunkListSource::MoviWalk;
        } else if (auto chunks = ChunksFromOpenDml(context_, listings_)) {
            track_.chunks = std::move(*chunks);
            track_.chunkSource = ChunkListSource::OpenDmlIndex;
        } else if (auto legacy = ChunksFromIdx1(context_, listings_)) {
            track_.chunks = std::move(*legacy);
            track_.chunkSource = ChunkListSource::LegacyIndex;
        } else {
            track_.chunks = ChunksFromWalk(context_, listings_);
            track_.chunkSource = ChunkListSource::MoviWalk;
        }
    }

    // Rule 1: where a RIFF or LIST container really ends.
    std::uint64_t ContainerEnd(const ChunkHeader& header, std::uint64_t parentEnd) {
        const std::uint32_t declared = header.declaredBytes;
        if (declared >= kListTypeBytes && declared != 0xFFFFFFFF && !header.Clamped())
            return header.DataEnd();
        if (header.Clamped() && declared != 0xFFFFFFFF && parentEnd == fileBytes_)
            context_.Note("the file is cut off: " + TagText(header.id) + " at byte " +
                          Hex(header.headerOffset) + " claims " + std::to_string(declared) +
                          " bytes, the file ends at byte " + Hex(fileBytes_));
        else
            context_.Note(TagText(header.id) + " at byte " + Hex(header.headerOffset) + " claims " +
                          std::to_string(declared) + " bytes; read up to byte " + Hex(parentEnd));
        return parentEnd;
    }

    // The chunks of RIFF 'AVI ' (hdrl, movi, idx1) and of each RIFF 'AVIX'.
    void ReadLayout(const ChunkHeader& riffAvi) {
        listings_.riffParts = 1;
        std::uint64_t position = TakeRiffPart(riffAvi, true);
        while (auto chunk = riff::ReadChunkHeader(context_.Source(), position, fileBytes_)) {
            if (!IsPrintableId(chunk->id)) break;
            position = riff::NextChunkOffset(*chunk);
            if (chunk->id == riff::kRiff) {
                if (context_.ListType(*chunk) != kAvixType) continue;
                ++listings_.riffParts;
                position = TakeRiffPart(*chunk, false);
            } else if (chunk->id == riff::kList || chunk->id == kIdx1) {
                // Rule 3: the RIFF 'AVI ' size ended before these.
                context_.Note(TagText(chunk->id) + " at byte " + Hex(chunk->headerOffset) +
                              " lies after the end that RIFF AVI declares; taken as part of it");
                // Rule 14: a movi list taken to the file's end covers the rest.
                if (TakeChild(*chunk, fileBytes_, true)) break;
            }
        }
    }

    // Takes the children of one RIFF part and returns where the walk of the
    // file's top level goes on: after the part (rule 14: after the bytes it
    // was taken to cover), or, when a part whose size reaches to the file's
    // end (rule 1) holds the next RIFF part among its children, where that
    // one starts.
    std::uint64_t TakeRiffPart(const ChunkHeader& part, bool firstRiff) {
        const std::uint64_t partEnd = ContainerEnd(part, fileBytes_);
        ChunkWalker children(context_.Source(), part.DataOffset() + kListTypeBytes, partEnd);
        while (auto child = children.Next()) {
            if (!IsPrintableId(child->id)) break;
            if (child->id == riff::kRiff) return child->headerOffset;
            // A movi list whose size gave no end (rule 1) covers the rest of the part.
            if (TakeChild(*child, partEnd, firstRiff)) break;
        }
        return std::max(riff::NextChunkOffset(part), partEnd);
    }

    // Takes hdrl, movi and idx1. Returns true for a movi list that reaches to
    // its parent's end.
    bool TakeChild(const ChunkHeader& chunk, std::uint64_t parentEnd, bool firstRiff) {
        if (chunk.id == kIdx1) {
            if (firstRiff && !listings_.idx1) listings_.idx1 = chunk;
            return false;
        }
        if (chunk.id != riff::kList) return false;
        const auto type = context_.ListType(chunk);
        if (type == kMoviType) return TakeMoviList(chunk, parentEnd);
        if (type == kHdrlType && firstRiff && !hdrl_) hdrl_ = chunk;
        return false;
    }

    bool TakeMoviList(const ChunkHeader& chunk, std::uint64_t parentEnd) {
        auto& lists = listings_.moviLists;
        if (!lists.empty() && chunk.headerOffset < lists.back().end) {
            // Rule 14: its bytes are walked as part of the list before.
            context_.Note("the movi list at byte " + Hex(chunk.headerOffset) +
                          " lies inside the bytes already taken (up to byte " +
                          Hex(lists.back().end) + "); not taken again");
            return false;
        }
        const std::size_t notesBefore = context_.NoteCount();
        const std::uint64_t end = ContainerEnd(chunk, parentEnd);
        std::optional<std::size_t> sizeNote;
        if (context_.NoteCount() > notesBefore) sizeNote = notesBefore;
        lists.push_back(
            MoviList{chunk.headerOffset, chunk.DataOffset() + kListTypeBytes, end, sizeNote});
        return end == parentEnd && end != chunk.DataEnd();
    }

    std::optional<AviParseFailure> ReadHeaderList() {
        if (!hdrl_) return NotAvi("no header: the file has no LIST hdrl");
        bool sawMainHeader = false;
        ChunkWalker children(context_.Source(), hdrl_->DataOffset() + kListTypeBytes,
                             hdrl_->DataEnd());
        while (auto child = children.Next()) {
            if (!IsPrintableId(child->id)) break;
            if (child->id == kAvih && !sawMainHeader) {
                if (child->dataBytes < tolerance::kMainHeaderBytes)
                    return NotAvi("no header: avih holds " + std::to_string(child->dataBytes) +
                                      " bytes, fewer than " +
                                      std::to_string(tolerance::kMainHeaderBytes),
                                  child->headerOffset);
                sawMainHeader = true;
            } else if (child->id == riff::kList && context_.ListType(*child) == kStrlType) {
                if (listings_.streamCount >= tolerance::kMaxStreams) {
                    context_.Note("streams after the " + std::to_string(tolerance::kMaxStreams) +
                                  "th are ignored (strl at byte " + Hex(child->headerOffset) + ")");
                    continue;
                }
                const std::uint32_t streamNumber = listings_.streamCount++;
                if (auto failure = ReadStreamList(*child, streamNumber)) return failure;
            } else if (child->id == riff::kList && context_.ListType(*child) == kOdmlType) {
                sawOdml_ = true;
            }
        }
        if (auto failure = context_.PendingIoFailure()) return failure;
        if (!sawMainHeader)
            return NotAvi("no header: LIST hdrl holds no avih", hdrl_->headerOffset);
        if (audioCount_ == 0)
            return Failure(AVIERR_NODATA, ErrorCategory::Format,
                           "the file has no audio stream (no strh of type auds among " +
                               std::to_string(listings_.streamCount) + " streams)",
                           std::nullopt, ErrorReason::NoAudioTrack);
        if (!audioFound_)
            return Failure(AVIERR_NODATA, ErrorCategory::Format,
                           "the file has only " + std::to_string(audioCount_) +
                               (audioCount_ == 1 ? " audio track" : " audio tracks"),
                           std::nullopt, ErrorReason::NoSuchTrack, audioCount_);
        return std::nullopt;
    }

    std::optional<AviParseFailure> ReadStreamList(const ChunkHeader& strl,
                                                  std::uint32_t streamNumber) {
        std::optional<ChunkHeader> strh, strf, indx;
        ChunkWalker children(context_.Source(), strl.DataOffset() + kListTypeBytes, strl.DataEnd());
        while (auto child = children.Next()) {
            if (!IsPrintableId(child->id)) break;
            if (child->id == kStrh && !strh) strh = child;
            else if (child->id == kStrf && !strf) strf = child;
            else if (child->id == kIndx && !indx) indx = child;
        }
        if (indx) sawIndx_ = true;
        // Rule 6.
        if (!strh || strh->dataBytes < tolerance::kAudioStreamHeaderBytes) {
            context_.Note("stream " + std::to_string(streamNumber) + " (strl at byte " +
                          Hex(strl.headerOffset) + ") has no complete strh; skipped");
            return std::nullopt;
        }
        const auto bytes =
            context_.Source().Read(strh->DataOffset(), tolerance::kAudioStreamHeaderBytes);
        const auto header = bytes ? ParseStreamHeader(*bytes) : std::nullopt;
        if (!header || header->type != kAudioStreamType) return std::nullopt;
        if (audioCount_++ != wantedAudio_) return std::nullopt;

        if (!strf)
            return BadFormat(
                "the audio stream " + std::to_string(streamNumber) + " has no format (strf)",
                strl.headerOffset);
        if (auto failure = ReadFormat(*strf)) return failure;
        track_.streamNumber = streamNumber;
        track_.audioNumber = wantedAudio_;
        track_.header = header->timing;
        listings_.indx = indx;
        audioFound_ = true;
        return std::nullopt;
    }

    // The audio stream's `strf` into the track's format, cbSize cut to the
    // bytes present (rule 7).
    std::optional<AviParseFailure> ReadFormat(const ChunkHeader& strf) {
        if (strf.dataBytes < tolerance::kMinFormatBytes ||
            strf.dataBytes > tolerance::kMaxFormatBytes)
            return BadFormat("the audio format (strf) holds " + std::to_string(strf.dataBytes) +
                                 " bytes; a format has " +
                                 std::to_string(tolerance::kMinFormatBytes) +
                                 " bytes or more, up to " +
                                 std::to_string(tolerance::kMaxFormatBytes >> 20) + " MiB",
                             strf.headerOffset);
        auto format = context_.Source().Read(strf.DataOffset(), strf.dataBytes);
        if (!format) return context_.PendingIoFailure();
        if (format->size() >= kWaveFormatExBytes) {
            const std::uint16_t cbSize = ParseFormatCbSize(*format).value_or(0);
            const auto extraBytes = static_cast<std::uint16_t>(
                std::min<std::size_t>(format->size() - kWaveFormatExBytes, 0xFFFF));
            if (cbSize > extraBytes) {
                formatNote_ = "the audio format's cbSize " + std::to_string(cbSize) +
                              " is cut to the " + std::to_string(extraBytes) + " bytes present";
                StoreU16(format->data() + kFormatCbSize, extraBytes);
            }
        }
        track_.format = std::move(*format);
        return std::nullopt;
    }

    ParseContext context_;
    std::uint64_t fileBytes_;
    std::uint32_t wantedAudio_;
    ChunkListings listings_;
    std::optional<ChunkHeader> hdrl_;
    std::uint32_t audioCount_ = 0;
    bool audioFound_ = false;
    bool sawIndx_ = false;
    bool sawOdml_ = false;
    std::optional<std::string> formatNote_;  // noted with the track's own notes
    AviAudioTrack track_;
};

}  // namespace

AviParseResult ParseAviAudioTrack(ByteSource& source, std::uint32_t audioNumber) {
    return AviParser(source, audioNumber).Parse();
}

}  // namespace vexlo
