/*
 * Classifies four-byte chunk ids, keeps the capped list of damage notes and tests chunk lists
 * taken from an index. The id tests and FollowsLast depend on their arguments alone, while the
 * ParseContext methods share the source, the file size and the notes. ClampToFile shortens an
 * entry as it is listed, and SpotCheck then compares the finished list with the chunk headers in
 * the file. Both leave their findings as notes, which MoveNotesInto finally hands to the track.
 */
#include "platform/avi/avi_parse_context.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/avi/avi_tolerance.h"
#include "platform/avi/avifile.h"
#include "platform/base/byte_reader.h"

namespace vexlo::avi_parse {
namespace {

using riff::FourCC;
using riff::kChunkHeaderBytes;
using riff::TagChar;
using riff::TagText;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string Hex(std::uint64_t value) {
    // The longest text is 0x, 16 digits and the terminator, 19 characters in all.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::optional<std::uint32_t> StreamNumberOf(FourCC id) {
    const char c0 = TagChar(id, 0), c1 = TagChar(id, 1);
    if (!IsDigit(c0) || !IsDigit(c1) || !IsAlnum(TagChar(id, 2)) || !IsAlnum(TagChar(id, 3)))
        return std::nullopt;
    // For 01wb this gives 0 * 10 + 1 = 1; two digits keep the result within 0 to 99.
    return static_cast<std::uint32_t>((c0 - '0') * 10 + (c1 - '0'));
}

FourCC AudioChunkId(std::uint32_t streamNumber) {
    // From 100 up the number wraps: 123 would give 23wb, the id of another stream.
    const char id[5] = {static_cast<char>('0' + streamNumber / 10 % 10),
                        static_cast<char>('0' + streamNumber % 10), 'w', 'b', '\0'};
    return riff::Tag(id);
}

// The 00ix spelling also passes StreamNumberOf, as stream 0, so a caller that must tell index from
// data has to ask here too.
bool IsIndexChunkId(FourCC id) {
    const char c0 = TagChar(id, 0), c1 = TagChar(id, 1);
    const char c2 = TagChar(id, 2), c3 = TagChar(id, 3);
    return (c0 == 'i' && c1 == 'x' && IsDigit(c2) && IsDigit(c3)) ||
           (IsDigit(c0) && IsDigit(c1) && c2 == 'i' && c3 == 'x');
}

bool FollowsLast(const std::vector<AudioChunk>& chunks, std::uint64_t dataOffset) {
    if (chunks.empty()) return true;
    const AudioChunk& last = chunks.back();
    // After a payload of 51 bytes at 1000, the next may start at 1059 or later. Pad bytes are not
    // counted, so a file that leaves them out still passes.
    return dataOffset >= last.dataOffset + last.byteCount + kChunkHeaderBytes;
}

AviParseFailure Failure(HRESULT code, ErrorCategory category, std::string message,
                        std::optional<std::uint64_t> byteOffset, ErrorReason reason,
                        std::int64_t reasonValue) {
    return AviParseFailure{
        code, PlatformError{category, byteOffset, std::move(message), reason, reasonValue}};
}

std::optional<AviParseFailure> ParseContext::PendingIoFailure() const {
    const auto offset = source_.IoFailureOffset();
    if (!offset) return std::nullopt;
    const int errorNumber = source_.IoErrorNumber();
    std::string message = "the file could not be read";
    message += errorNumber ? std::string(": ") + std::strerror(errorNumber)
                           : std::string(": it ended early (did it shrink?)");
    return Failure(AVIERR_FILEREAD, ErrorCategory::Io, std::move(message), *offset,
                   ErrorReason::InputUnreadable);
}

std::optional<FourCC> ParseContext::FourCCAt(std::uint64_t byteOffset) {
    std::array<std::byte, 4> bytes;
    if (!source_.ReadInto(byteOffset, bytes)) return std::nullopt;
    return ByteReader(bytes).u32();
}

void ParseContext::Note(std::string text) {
    // Once the list is full, further notes are dropped silently and NoteCount stays the same.
    if (notes_.size() < kMaxNotes) notes_.push_back(std::move(text));
}

void ParseContext::DropNotesFrom(std::size_t count) {
    if (count < notes_.size()) notes_.resize(count);
    // Dropping may cut into the file's own notes; their count must never exceed the notes left.
    fileNoteCount_ = std::min(fileNoteCount_, notes_.size());
}

void ParseContext::DropNote(std::size_t index) {
    if (index >= notes_.size()) return;
    // Later notes move down one place, so an index kept for one of them no longer fits.
    notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < fileNoteCount_) --fileNoteCount_;
}

void ParseContext::MoveNotesInto(AviAudioTrack& track) {
    track.notes = std::move(notes_);
    track.fileNoteCount = fileNoteCount_;
    notes_.clear();
    fileNoteCount_ = 0;
}

AudioChunk ParseContext::ClampToFile(std::uint64_t dataOffset, std::uint32_t byteCount) {
    AudioChunk chunk{dataOffset, byteCount};
    // The offset must not lie past the file's end, or this unsigned subtraction wraps and nothing
    // is cut. With 1000 bytes in the file, 150 bytes at 900 become 100.
    if (byteCount > fileBytes_ - dataOffset) {
        chunk.byteCount = static_cast<std::uint32_t>(fileBytes_ - dataOffset);
        Note("the file is cut off: the audio chunk at byte " + Hex(dataOffset) + " has " +
             std::to_string(chunk.byteCount) + " of its " + std::to_string(byteCount) + " bytes");
    }
    return chunk;
}

bool ParseContext::Unusable(const std::string& what, const std::string& why) {
    Note(what + " is not used: " + why);
    return false;
}

bool ParseContext::SpotCheck(const std::vector<AudioChunk>& chunks, const std::string& what,
                             FourCC audioChunkId) {
    // Chunks never overlap, so together with their headers they fit in
    // the file; an index that says otherwise lists some bytes many times.
    std::uint64_t listedBytes = 0;
    for (const AudioChunk& chunk : chunks) {
        listedBytes += chunk.byteCount + kChunkHeaderBytes;
        // Testing after each addition ends the loop before the sum can overflow.
        if (listedBytes > fileBytes_)
            return Unusable(what, "its chunks add up to more bytes than the file holds");
    }
    const std::size_t count = chunks.size();
    const std::size_t checks =
        std::min<std::size_t>(count, static_cast<std::size_t>(avi_tolerance::kIndexSpotChecks));
    for (std::size_t i = 0; i < checks; ++i) {
        // First and last entries are included: 100 chunks and 8 checks give 0, 14, 28, 42, 56, 70,
        // 84 and 99. A single check is set apart because it would divide by zero.
        const std::size_t at = checks == 1 ? 0 : i * (count - 1) / (checks - 1);
        const AudioChunk& chunk = chunks[at];
        // Must come before the subtraction below, which would wrap.
        if (chunk.dataOffset < kChunkHeaderBytes)
            return Unusable(what, "an entry points before the file's start");
        const std::uint64_t headerOffset = chunk.dataOffset - kChunkHeaderBytes;
        const auto header = riff::ReadChunkHeader(source_, headerOffset, fileBytes_);
        if (!header || header->id != audioChunkId || header->dataBytes != chunk.byteCount)
            return Unusable(what, "entry " + std::to_string(at) + " does not point to a " +
                                      TagText(audioChunkId) + " chunk of " +
                                      std::to_string(chunk.byteCount) + " bytes (byte " +
                                      Hex(headerOffset) + ")");
    }
    // An empty list gets here too, so the caller has to test for that itself.
    return true;
}

}  // namespace vexlo::avi_parse
