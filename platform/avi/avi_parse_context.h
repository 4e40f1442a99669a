// What the parts of the AVI reader share while they parse one file: the
// checked source, the notes of tolerated damage, the failure values, and the
// tests that each part applies to chunk ids and to the audio chunks it lists.
//
// The container parser (avi_container.cpp) owns the context. It reads the
// layout and the header lists into a ChunkListings value and hands both, by
// reference, to the readers that list the audio chunks: the OpenDML indexes
// (avi_index_opendml.h), idx1 (avi_index_idx1.h) and the walk of `movi`
// (avi_movi_walk.h). The readers know neither the container nor each other;
// which of them is asked, and in what order, is the container's decision.
//
// For this room's .cpp files only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/avi_track.h"
#include "platform/avi/byte_source.h"
#include "platform/avi/riff_chunks.h"
#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"

namespace vexlo::avi_parse {

constexpr riff::FourCC kMoviType = riff::Tag("movi");
constexpr riff::FourCC kIdx1 = riff::Tag("idx1");

// A `LIST movi` as the layout took it.
struct MoviList {
    std::uint64_t headerOffset;  // the LIST FourCC
    std::uint64_t childrenBegin;
    std::uint64_t end;  // where its children end (rule 1 of avi_tolerance.h)
    // The note that the list's size did not fit, if one was made.
    std::optional<std::size_t> sizeNote;
};

// The audio stream whose chunks are looked for.
struct AudioStream {
    std::uint32_t number = 0;  // its place among all `strl` lists
    riff::FourCC chunkId = 0;  // its data chunks' id: `01wb` for stream 1
};

// What in the file may list the audio chunks, as the layout and the header
// lists found it.
struct ChunkListings {
    AudioStream audio;
    std::uint32_t streamCount = 0;          // `strl` lists counted (at most kMaxStreams)
    std::uint32_t riffParts = 0;            // RIFF 'AVI ' and the RIFF 'AVIX' parts after it
    std::vector<MoviList> moviLists;        // in file order; none starts inside another
    std::optional<riff::ChunkHeader> idx1;  // the first one of the first RIFF part
    std::optional<riff::ChunkHeader> indx;  // the audio stream's super index
};

// "0x1a2b3c", as offsets appear in notes and messages.
[[nodiscard]] std::string Hex(std::uint64_t value);

// The stream number of a data chunk id: two decimal digits, then two letters
// or digits (`01wb`, `00dc`); nothing for any other id.
[[nodiscard]] std::optional<std::uint32_t> StreamNumberOf(riff::FourCC id);

// The id of stream `streamNumber`'s audio chunks (below 100): `01wb`.
[[nodiscard]] riff::FourCC AudioChunkId(std::uint32_t streamNumber);

// An OpenDML standard index chunk: `ix00` as files write it, `00ix` as the
// OpenDML reference spells it.
[[nodiscard]] bool IsIndexChunkId(riff::FourCC id);

// Rule 14: a chunk whose payload starts at dataOffset comes after the last
// chunk listed, header included (the first one always does).
[[nodiscard]] bool FollowsLast(const std::vector<AudioChunk>& chunks, std::uint64_t dataOffset);

[[nodiscard]] AviParseFailure Failure(HRESULT code, ErrorCategory category, std::string message,
                                      std::optional<std::uint64_t> byteOffset = {},
                                      ErrorReason reason = ErrorReason::Unspecified,
                                      std::int64_t reasonValue = 0);

// What an index entry does to its index: nothing (go on), or it makes the
// index unusable for the reason given. An empty reason: an index it leads to
// has given its own already.
using EntryVerdict = std::optional<std::string>;

class ParseContext {
public:
    explicit ParseContext(ByteSource& source) : source_(source), fileBytes_(source.Size()) {}
    ParseContext(const ParseContext&) = delete;
    ParseContext& operator=(const ParseContext&) = delete;

    [[nodiscard]] riff::CheckedSource& Source() { return source_; }
    [[nodiscard]] std::uint64_t FileBytes() const { return fileBytes_; }

    // The first read that came back short although the source claimed the
    // bytes, as the parse's failure (AVIERR_FILEREAD, InputUnreadable);
    // nothing while every read has been whole.
    [[nodiscard]] std::optional<AviParseFailure> PendingIoFailure() const;

    // The four bytes at byteOffset as a FourCC, or nothing past the end.
    [[nodiscard]] std::optional<riff::FourCC> FourCCAt(std::uint64_t byteOffset);
    // The type of a RIFF or LIST chunk; read also when the size field is too
    // small to hold it (rule 1).
    [[nodiscard]] std::optional<riff::FourCC> ListType(const riff::ChunkHeader& header) {
        return FourCCAt(header.DataOffset());
    }

    // ---- Notes of tolerated damage, at most kMaxNotes. The first ones, up
    // to EndFileNotes, concern the file; the rest concern the track.
    void Note(std::string text);
    [[nodiscard]] std::size_t NoteCount() const { return notes_.size(); }
    void DropNotesFrom(std::size_t count);  // takes back what a trial walk noted
    void DropNote(std::size_t index);
    void EndFileNotes() { fileNoteCount_ = notes_.size(); }
    void MoveNotesInto(AviAudioTrack& track);

    // ---- The audio chunks an index lists (rules 12 to 14).

    // Rule 13: an entry whose payload reaches past the file's end is cut to
    // the bytes present, with a note.
    [[nodiscard]] AudioChunk ClampToFile(std::uint64_t dataOffset, std::uint32_t byteCount);

    // Notes that the index `what` is not used and why; always false.
    bool Unusable(const std::string& what, const std::string& why);

    // Rule 12's last checks on an index's chunks: they fit in the file and
    // kIndexSpotChecks of them, spread over the list, are `audioChunkId`
    // chunks of the listed size. False, with a note, when not.
    [[nodiscard]] bool SpotCheck(const std::vector<AudioChunk>& chunks, const std::string& what,
                                 riff::FourCC audioChunkId);

    // Gives `check` each entry of an index chunk, reading the entries in
    // blocks; the count is bounded by the bytes of the chunk. True when every
    // entry passed. An entry with a verdict ends the loop: the index `what`
    // is then unusable, and the reason is noted.
    template <typename Check>
    bool ForEachIndexEntry(const riff::ChunkHeader& chunk, const std::string& what,
                           std::uint64_t entriesBegin, std::uint64_t entryBytes,
                           std::uint64_t declaredEntries, Check check) {
        const std::uint64_t room = chunk.DataEnd() - entriesBegin;
        const std::uint64_t entryCount = std::min(declaredEntries, room / entryBytes);
        if (entryCount < declaredEntries)
            Note(riff::TagText(chunk.id) + " at byte " + Hex(chunk.headerOffset) + " claims " +
                 std::to_string(declaredEntries) + " entries; it holds " +
                 std::to_string(entryCount));
        const std::uint64_t entriesPerBlock = kIndexReadBlockBytes / entryBytes;
        for (std::uint64_t first = 0; first < entryCount; first += entriesPerBlock) {
            const std::uint64_t inBlock = std::min(entriesPerBlock, entryCount - first);
            const auto block =
                source_.Read(entriesBegin + first * entryBytes, inBlock * entryBytes);
            if (!block) return false;
            for (std::uint64_t i = 0; i < inBlock; ++i) {
                const EntryVerdict verdict = check(std::span<const std::byte>(*block).subspan(
                    static_cast<std::size_t>(i * entryBytes),
                    static_cast<std::size_t>(entryBytes)));
                if (!verdict) continue;
                if (!verdict->empty()) Unusable(what, *verdict);
                return false;
            }
        }
        return true;
    }

private:
    static constexpr std::size_t kMaxNotes = 32;
    static constexpr std::size_t kIndexReadBlockBytes = 64 << 10;

    riff::CheckedSource source_;
    std::uint64_t fileBytes_;
    std::vector<std::string> notes_;
    std::size_t fileNoteCount_ = 0;
};

}  // namespace vexlo::avi_parse
