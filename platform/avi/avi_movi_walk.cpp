#include "platform/avi/avi_movi_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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
using riff::kChunkHeaderBytes;
using riff::kListTypeBytes;
using riff::Tag;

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

}  // namespace

std::vector<AudioChunk> ChunksFromWalk(ParseContext& context, const ChunkListings& listings) {
    return MoviWalker(context, listings.audio.chunkId).Walk(listings.moviLists);
}

// Rule 15: a writer stopped before it fixed the sizes leaves those of its
// start or its last update, and the chunks it wrote after them.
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

}  // namespace vexlo::avi_parse
