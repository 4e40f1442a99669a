#include "platform/avi/avi_container.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "platform/avi/avi_tolerance.h"
#include "platform/avi/avifile.h"
#include "platform/avi/riff_chunks.h"
#include "platform/base/byte_reader.h"
#include "platform/base/wave_format_tags.h"

namespace vexlo {
namespace {

using riff::CheckedSource;
using riff::ChunkHeader;
using riff::ChunkWalker;
using riff::FourCC;
using riff::kChunkHeaderBytes;
using riff::kListTypeBytes;
using riff::Tag;
using riff::TagText;
namespace tolerance = avi_tolerance;

constexpr FourCC kAviType = Tag("AVI ");
constexpr FourCC kAvixType = Tag("AVIX");
constexpr FourCC kHdrlType = Tag("hdrl");
constexpr FourCC kMoviType = Tag("movi");
constexpr FourCC kStrlType = Tag("strl");
constexpr FourCC kRecType = Tag("rec ");
constexpr FourCC kOdmlType = Tag("odml");
constexpr FourCC kAvih = Tag("avih");
constexpr FourCC kStrh = Tag("strh");
constexpr FourCC kStrf = Tag("strf");
constexpr FourCC kIndx = Tag("indx");
constexpr FourCC kIdx1 = Tag("idx1");
constexpr FourCC kAudioStreamType = Tag("auds");

constexpr std::uint64_t kRiffHeaderBytes = 12;  // "RIFF", size, form type

// strh fields (offsets in its payload).
constexpr std::size_t kStrhScale = 20;
// dwRate, dwStart and dwLength follow dwScale.
constexpr std::size_t kStrhSampleSize = 44;

// WAVEFORMATEX fields.
constexpr std::size_t kFormatBlockAlign = 12;
constexpr std::size_t kFormatCbSize = 16;

// idx1 entries.
constexpr std::uint64_t kIdx1EntryBytes = 16;
constexpr std::uint32_t kIdx1ListFlag = 0x1;  // the entry is a `rec ` list

// OpenDML indexes.
constexpr std::uint64_t kIndexHeaderBytes = 24;
constexpr std::uint64_t kSuperIndexEntryBytes = 16;
constexpr std::uint64_t kStandardIndexEntryBytes = 8;
constexpr std::uint16_t kSuperIndexLongsPerEntry = 4;
constexpr std::uint16_t kStandardIndexLongsPerEntry = 2;
constexpr std::uint8_t kIndexOfIndexes = 0;
constexpr std::uint8_t kIndexOfChunks = 1;
constexpr std::uint32_t kChunkSizeMask = 0x7FFFFFFF;  // bit 31: not a key frame

constexpr std::size_t kIndexReadBlockBytes = 64 << 10;
// A resync reads small blocks first, as the next chunk is usually near, and
// larger ones the longer it searches: the bytes read stay in proportion to
// the bytes skipped.
constexpr std::size_t kFirstResyncBlockBytes = 256;
constexpr std::size_t kResyncBlockBytes = 64 << 10;
constexpr std::size_t kMaxNotes = 32;
constexpr int kIdx1BaseProbeChunks = 16;

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A stream's data chunk id: two decimal digits, then two letters or digits.
std::optional<std::uint32_t> StreamNumberOf(FourCC id) {
    const char c0 = riff::TagChar(id, 0), c1 = riff::TagChar(id, 1);
    if (!IsDigit(c0) || !IsDigit(c1) || !IsAlnum(riff::TagChar(id, 2)) ||
        !IsAlnum(riff::TagChar(id, 3)))
        return std::nullopt;
    return static_cast<std::uint32_t>((c0 - '0') * 10 + (c1 - '0'));
}

FourCC AudioChunkId(std::uint32_t streamNumber) {
    const char id[5] = {static_cast<char>('0' + streamNumber / 10 % 10),
                        static_cast<char>('0' + streamNumber % 10), 'w', 'b', '\0'};
    return Tag(id);
}

// `ix00` as files write it, `00ix` as the OpenDML reference spells it.
bool IsIndexChunkId(FourCC id) {
    const char c0 = riff::TagChar(id, 0), c1 = riff::TagChar(id, 1);
    const char c2 = riff::TagChar(id, 2), c3 = riff::TagChar(id, 3);
    return (c0 == 'i' && c1 == 'x' && IsDigit(c2) && IsDigit(c3)) ||
           (IsDigit(c0) && IsDigit(c1) && c2 == 'i' && c3 == 'x');
}

// What a walk of `movi` accepts as a chunk header. `idx1` and `RIFF` turn up
// there when a movi or RIFF size reached to the file's end (rule 1).
bool IsPlausibleMoviId(FourCC id) {
    return StreamNumberOf(id) || IsIndexChunkId(id) || id == riff::kList || id == riff::kJunk ||
           id == kIdx1 || id == riff::kRiff;
}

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

struct MoviList {
    std::uint64_t headerOffset;  // the LIST FourCC
    std::uint64_t childrenBegin;
    std::uint64_t end;
    // The note that the list's size did not fit, if one was made.
    std::optional<std::size_t> sizeNote;
};

// The chunks that may follow the end of an interrupted recording's last
// `movi` list (rule 15).
bool IsRecoverableId(FourCC id) {
    return StreamNumberOf(id) || IsIndexChunkId(id) || id == riff::kJunk;
}

// What an index entry does to its index: nothing (go on), or it makes the
// index unusable for the reason given. An empty reason: an index it leads to
// has given its own already.
using EntryVerdict = std::optional<std::string>;

class AviParser {
public:
    AviParser(ByteSource& source, std::uint32_t wantedAudio)
        : source_(source), fileBytes_(source.Size()), wantedAudio_(wantedAudio) {}

    AviParseResult Parse() {
        if (fileBytes_ < kRiffHeaderBytes)
            return NotAvi("not an AVI file: it holds only " + std::to_string(fileBytes_) +
                          " bytes");
        const auto riffHeader = riff::ReadChunkHeader(source_, 0, fileBytes_);
        const auto formType = FourCCAt(kChunkHeaderBytes);
        if (!riffHeader || !formType) return IoFailureOr("cannot read the file header", 0);
        if (riffHeader->id != riff::kRiff || *formType != kAviType)
            return NotAvi("not an AVI file: it begins with " + TagText(riffHeader->id) + " " +
                              TagText(*formType) + " instead of RIFF AVI",
                          0);

        ReadLayout(*riffHeader);
        if (auto failure = ReadHeaderList()) return std::move(*failure);
        if (auto failure = PendingIoFailure()) return std::move(*failure);
        track_.file =
            AviFileLayout{riffCount_, riffCount_ > 1 || sawIndx_ || sawOdml_, audioCount_};
        track_.fileNoteCount = track_.notes.size();
        if (formatNote_) Note(std::move(*formatNote_));

        track_.sampleBytes = DecideSampleBytes(track_.format, track_.header.sampleSize);
        audioChunkId_ = AudioChunkId(track_.streamNumber);
        if (auto recovered = ChunksOfInterruptedRecording()) {
            track_.chunks = std::move(*recovered);
            track_.chunkSource = ChunkListSource::MoviWalk;
        } else if (auto chunks = ChunksFromOpenDml()) {
            track_.chunks = std::move(*chunks);
            track_.chunkSource = ChunkListSource::OpenDmlIndex;
        } else if (auto legacy = ChunksFromIdx1()) {
            track_.chunks = std::move(*legacy);
            track_.chunkSource = ChunkListSource::LegacyIndex;
        } else {
            track_.chunks = ChunksFromWalk();
            track_.chunkSource = ChunkListSource::MoviWalk;
        }
        if (auto failure = PendingIoFailure()) return std::move(*failure);
        return std::move(track_);
    }

private:
    static AviParseFailure Failure(HRESULT code, ErrorCategory category, std::string message,
                                   std::optional<std::uint64_t> byteOffset = {},
                                   ErrorReason reason = ErrorReason::Unspecified,
                                   std::int64_t reasonValue = 0) {
        return AviParseFailure{
            code, PlatformError{category, byteOffset, std::move(message), reason, reasonValue}};
    }

    static AviParseFailure BadFormat(std::string message, std::uint64_t byteOffset) {
        return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset);
    }

    static AviParseFailure NotAvi(std::string message,
                                  std::optional<std::uint64_t> byteOffset = {}) {
        return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset,
                       ErrorReason::NotAnAviFile);
    }

    std::optional<AviParseFailure> PendingIoFailure() const {
        const auto offset = source_.IoFailureOffset();
        if (!offset) return std::nullopt;
        const int errorNumber = source_.IoErrorNumber();
        std::string message = "the file could not be read";
        message += errorNumber ? std::string(": ") + std::strerror(errorNumber)
                               : std::string(": it ended early (did it shrink?)");
        return Failure(AVIERR_FILEREAD, ErrorCategory::Io, std::move(message), *offset,
                       ErrorReason::InputUnreadable);
    }

    AviParseFailure IoFailureOr(std::string message, std::uint64_t byteOffset) {
        if (auto failure = PendingIoFailure()) return std::move(*failure);
        return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset);
    }

    void Note(std::string text) {
        if (track_.notes.size() < kMaxNotes) track_.notes.push_back(std::move(text));
    }

    // Rule 1: where a RIFF or LIST container really ends.
    std::uint64_t ContainerEnd(const ChunkHeader& header, std::uint64_t parentEnd) {
        const std::uint32_t declared = header.declaredBytes;
        if (declared >= kListTypeBytes && declared != 0xFFFFFFFF && !header.Clamped())
            return header.DataEnd();
        if (header.Clamped() && declared != 0xFFFFFFFF && parentEnd == fileBytes_)
            Note("the file is cut off: " + TagText(header.id) + " at byte " +
                 Hex(header.headerOffset) + " claims " + std::to_string(declared) +
                 " bytes, the file ends at byte " + Hex(fileBytes_));
        else
            Note(TagText(header.id) + " at byte " + Hex(header.headerOffset) + " claims " +
                 std::to_string(declared) + " bytes; read up to byte " + Hex(parentEnd));
        return parentEnd;
    }

    // The type of a RIFF or LIST chunk; read also when the size field is too
    // small to hold it (rule 1).
    std::optional<FourCC> ListType(const ChunkHeader& header) {
        return FourCCAt(header.DataOffset());
    }

    std::optional<FourCC> FourCCAt(std::uint64_t byteOffset) {
        std::array<std::byte, 4> bytes;
        if (!source_.ReadInto(byteOffset, bytes)) return std::nullopt;
        return ByteReader(bytes).u32();
    }

    // The chunks of RIFF 'AVI ' (hdrl, movi, idx1) and of each RIFF 'AVIX'.
    void ReadLayout(const ChunkHeader& riffAvi) {
        riffCount_ = 1;
        std::uint64_t position = TakeRiffPart(riffAvi, true);
        while (auto chunk = riff::ReadChunkHeader(source_, position, fileBytes_)) {
            if (!IsPrintableId(chunk->id)) break;
            position = riff::NextChunkOffset(*chunk);
            if (chunk->id == riff::kRiff) {
                if (ListType(*chunk) != kAvixType) continue;
                ++riffCount_;
                position = TakeRiffPart(*chunk, false);
            } else if (chunk->id == riff::kList || chunk->id == kIdx1) {
                // Rule 3: the RIFF 'AVI ' size ended before these.
                Note(TagText(chunk->id) + " at byte " + Hex(chunk->headerOffset) +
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
        ChunkWalker children(source_, part.DataOffset() + kListTypeBytes, partEnd);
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
            if (firstRiff && !idx1_) idx1_ = chunk;
            return false;
        }
        if (chunk.id != riff::kList) return false;
        const auto type = ListType(chunk);
        if (type == kMoviType) {
            if (!moviLists_.empty() && chunk.headerOffset < moviLists_.back().end) {
                // Rule 14: its bytes are walked as part of the list before.
                Note("the movi list at byte " + Hex(chunk.headerOffset) +
                     " lies inside the bytes already taken (up to byte " +
                     Hex(moviLists_.back().end) + "); not taken again");
                return false;
            }
            const std::size_t notesBefore = track_.notes.size();
            const std::uint64_t end = ContainerEnd(chunk, parentEnd);
            std::optional<std::size_t> sizeNote;
            if (track_.notes.size() > notesBefore) sizeNote = notesBefore;
            moviLists_.push_back(
                MoviList{chunk.headerOffset, chunk.DataOffset() + kListTypeBytes, end, sizeNote});
            return end == parentEnd && end != chunk.DataEnd();
        }
        if (type == kHdrlType && firstRiff && !hdrl_) hdrl_ = chunk;
        return false;
    }

    std::optional<AviParseFailure> ReadHeaderList() {
        if (!hdrl_) return NotAvi("no header: the file has no LIST hdrl");
        bool sawMainHeader = false;
        ChunkWalker children(source_, hdrl_->DataOffset() + kListTypeBytes, hdrl_->DataEnd());
        while (auto child = children.Next()) {
            if (!IsPrintableId(child->id)) break;
            if (child->id == kAvih && !sawMainHeader) {
                if (child->dataBytes < tolerance::kMainHeaderBytes)
                    return NotAvi("no header: avih holds " + std::to_string(child->dataBytes) +
                                      " bytes, fewer than " +
                                      std::to_string(tolerance::kMainHeaderBytes),
                                  child->headerOffset);
                sawMainHeader = true;
            } else if (child->id == riff::kList && ListType(*child) == kStrlType) {
                if (streamCount_ >= tolerance::kMaxStreams) {
                    Note("streams after the " + std::to_string(tolerance::kMaxStreams) +
                         "th are ignored (strl at byte " + Hex(child->headerOffset) + ")");
                    continue;
                }
                const std::uint32_t streamNumber = streamCount_++;
                if (auto failure = ReadStreamList(*child, streamNumber)) return failure;
            } else if (child->id == riff::kList && ListType(*child) == kOdmlType) {
                sawOdml_ = true;
            }
        }
        if (auto failure = PendingIoFailure()) return failure;
        if (!sawMainHeader)
            return NotAvi("no header: LIST hdrl holds no avih", hdrl_->headerOffset);
        if (audioCount_ == 0)
            return Failure(AVIERR_NODATA, ErrorCategory::Format,
                           "the file has no audio stream (no strh of type auds among " +
                               std::to_string(streamCount_) + " streams)",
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
        ChunkWalker children(source_, strl.DataOffset() + kListTypeBytes, strl.DataEnd());
        while (auto child = children.Next()) {
            if (!IsPrintableId(child->id)) break;
            if (child->id == kStrh && !strh) strh = child;
            else if (child->id == kStrf && !strf) strf = child;
            else if (child->id == kIndx && !indx) indx = child;
        }
        if (indx) sawIndx_ = true;
        // Rule 6.
        if (!strh || strh->dataBytes < tolerance::kAudioStreamHeaderBytes) {
            Note("stream " + std::to_string(streamNumber) + " (strl at byte " +
                 Hex(strl.headerOffset) + ") has no complete strh; skipped");
            return std::nullopt;
        }
        const auto bytes = source_.Read(strh->DataOffset(), tolerance::kAudioStreamHeaderBytes);
        const auto header = bytes ? ParseStreamHeader(*bytes) : std::nullopt;
        if (!header || header->type != kAudioStreamType) return std::nullopt;
        if (audioCount_++ != wantedAudio_) return std::nullopt;

        if (!strf)
            return BadFormat(
                "the audio stream " + std::to_string(streamNumber) + " has no format (strf)",
                strl.headerOffset);
        if (strf->dataBytes < tolerance::kMinFormatBytes ||
            strf->dataBytes > tolerance::kMaxFormatBytes)
            return BadFormat("the audio format (strf) holds " + std::to_string(strf->dataBytes) +
                                 " bytes; a format has " +
                                 std::to_string(tolerance::kMinFormatBytes) +
                                 " bytes or more, up to " +
                                 std::to_string(tolerance::kMaxFormatBytes >> 20) + " MiB",
                             strf->headerOffset);
        auto format = source_.Read(strf->DataOffset(), strf->dataBytes);
        if (!format) return PendingIoFailure();
        if (format->size() >= kWaveFormatExBytes) {
            // Rule 7.
            const std::uint16_t cbSize = ParseFormatCbSize(*format).value_or(0);
            const auto extraBytes = static_cast<std::uint16_t>(
                std::min<std::size_t>(format->size() - kWaveFormatExBytes, 0xFFFF));
            if (cbSize > extraBytes) {
                formatNote_ = "the audio format's cbSize " + std::to_string(cbSize) +
                              " is cut to the " + std::to_string(extraBytes) + " bytes present";
                StoreU16(format->data() + kFormatCbSize, extraBytes);
            }
        }
        track_.streamNumber = streamNumber;
        track_.audioNumber = wantedAudio_;
        track_.header = header->timing;
        track_.format = std::move(*format);
        indx_ = indx;
        audioFound_ = true;
        return std::nullopt;
    }

    // Rule 13: an entry whose payload reaches past the file's end.
    AudioChunk ClampToFile(std::uint64_t dataOffset, std::uint32_t byteCount) {
        AudioChunk chunk{dataOffset, byteCount};
        if (byteCount > fileBytes_ - dataOffset) {
            chunk.byteCount = static_cast<std::uint32_t>(fileBytes_ - dataOffset);
            Note("the file is cut off: the audio chunk at byte " + Hex(dataOffset) + " has " +
                 std::to_string(chunk.byteCount) + " of its " + std::to_string(byteCount) +
                 " bytes");
        }
        return chunk;
    }

    // Rule 14: a chunk whose header starts at or after the end of the last
    // chunk taken (the first one always does).
    static bool FollowsLast(const std::vector<AudioChunk>& chunks, std::uint64_t dataOffset) {
        if (chunks.empty()) return true;
        const AudioChunk& last = chunks.back();
        return dataOffset >= last.dataOffset + last.byteCount + kChunkHeaderBytes;
    }

    bool Unusable(std::string what, std::string why) {
        Note(what + " is not used: " + why);
        return false;
    }

    // Rule 12's spot check: the listed chunks are where the index says.
    bool SpotCheck(const std::vector<AudioChunk>& chunks, const std::string& what) {
        // Chunks never overlap, so together with their headers they fit in
        // the file; an index that says otherwise lists some bytes many times.
        std::uint64_t listedBytes = 0;
        for (const AudioChunk& chunk : chunks) {
            listedBytes += chunk.byteCount + kChunkHeaderBytes;
            if (listedBytes > fileBytes_)
                return Unusable(what, "its chunks add up to more bytes than the file holds");
        }
        const std::size_t count = chunks.size();
        const std::size_t checks =
            std::min<std::size_t>(count, static_cast<std::size_t>(tolerance::kIndexSpotChecks));
        for (std::size_t i = 0; i < checks; ++i) {
            const std::size_t at = checks == 1 ? 0 : i * (count - 1) / (checks - 1);
            const AudioChunk& chunk = chunks[at];
            if (chunk.dataOffset < kChunkHeaderBytes)
                return Unusable(what, "an entry points before the file's start");
            const auto header =
                riff::ReadChunkHeader(source_, chunk.dataOffset - kChunkHeaderBytes, fileBytes_);
            if (!header || header->id != audioChunkId_ || header->dataBytes != chunk.byteCount)
                return Unusable(what, "entry " + std::to_string(at) + " does not point to a " +
                                          TagText(audioChunkId_) + " chunk of " +
                                          std::to_string(chunk.byteCount) + " bytes (byte " +
                                          Hex(chunk.dataOffset - kChunkHeaderBytes) + ")");
        }
        return true;
    }

    std::optional<IndexHeader> ReadIndexHeader(const ChunkHeader& chunk) {
        if (chunk.dataBytes < kIndexHeaderBytes) return std::nullopt;
        const auto bytes = source_.Read(chunk.DataOffset(), kIndexHeaderBytes);
        if (!bytes) return std::nullopt;
        return ParseIndexHeader(*bytes);
    }

    // Gives `check` each entry of an index chunk, reading the entries in
    // blocks; the count is bounded by the bytes of the chunk. True when every
    // entry passed. An entry with a verdict ends the loop: the index `what`
    // is then unusable, and the reason is noted.
    template <typename Check>
    bool ForEachIndexEntry(const ChunkHeader& chunk, const std::string& what,
                           std::uint64_t entriesBegin, std::uint64_t entryBytes,
                           std::uint64_t declaredEntries, Check check) {
        const std::uint64_t room = chunk.DataEnd() - entriesBegin;
        const std::uint64_t entryCount = std::min(declaredEntries, room / entryBytes);
        if (entryCount < declaredEntries)
            Note(TagText(chunk.id) + " at byte " + Hex(chunk.headerOffset) + " claims " +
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

    // Rules 9 and 12: an `indx` or `ix##` chunk and what it lists.
    bool CollectIndex(const ChunkHeader& chunk, int depth, std::set<std::uint64_t>& visited,
                      std::vector<AudioChunk>& chunks) {
        const std::string what =
            "the index " + TagText(chunk.id) + " at byte " + Hex(chunk.headerOffset);
        const auto header = ReadIndexHeader(chunk);
        if (!header) return Unusable(what, "it is shorter than its 24-byte header");
        if (header->chunkId != audioChunkId_)
            return Unusable(
                what, "it indexes " + TagText(header->chunkId) + ", not " + TagText(audioChunkId_));
        const std::uint64_t entriesBegin = chunk.DataOffset() + kIndexHeaderBytes;
        if (header->type == kIndexOfIndexes) {
            if (header->longsPerEntry != kSuperIndexLongsPerEntry || header->subType != 0)
                return Unusable(what, "its entries are not of 4 longs");
            if (depth >= tolerance::kMaxIndexNesting)
                return Unusable(what, "indexes of indexes are nested too deep");
            return ForEachIndexEntry(
                chunk, what, entriesBegin, kSuperIndexEntryBytes, header->entriesInUse,
                [&](std::span<const std::byte> bytes) -> EntryVerdict {
                    const auto entry = ParseSuperIndexEntry(bytes);
                    if (!entry) return "an entry is cut short";
                    if (entry->offset == 0 && entry->size == 0) return std::nullopt;  // unused
                    if (entry->offset >= fileBytes_)
                        return "an entry points to byte " + Hex(entry->offset) +
                               ", past the file's end";
                    if (!visited.insert(entry->offset).second)
                        return "the index at byte " + Hex(entry->offset) +
                               " is listed twice or refers to itself";
                    const auto child = riff::ReadChunkHeader(source_, entry->offset, fileBytes_);
                    if (!child || !IsIndexChunkId(child->id))
                        return "no ix## chunk at byte " + Hex(entry->offset);
                    if (!CollectIndex(*child, depth + 1, visited, chunks)) return std::string();
                    return std::nullopt;
                });
        }
        if (header->type != kIndexOfChunks)
            return Unusable(what, "its type " + std::to_string(header->type) +
                                      " lists neither chunks nor indexes");
        if (header->longsPerEntry != kStandardIndexLongsPerEntry || header->subType != 0)
            return Unusable(what, "its entries are not of 2 longs");
        if (header->baseOffset >= fileBytes_)
            return Unusable(
                what, "its base offset " + Hex(header->baseOffset) + " is past the file's end");
        return ForEachIndexEntry(
            chunk, what, entriesBegin, kStandardIndexEntryBytes, header->entriesInUse,
            [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseStandardIndexEntry(bytes);
                if (!entry) return "an entry is cut short";
                const std::uint64_t dataOffset = header->baseOffset + entry->offset;
                if (dataOffset > fileBytes_)
                    return "an entry points to byte " + Hex(dataOffset) + ", past the file's end";
                if (!FollowsLast(chunks, dataOffset))
                    return "an entry points to byte " + Hex(dataOffset) +
                           ", not after the chunk listed before it";
                chunks.push_back(ClampToFile(dataOffset, entry->size & kChunkSizeMask));
                return std::nullopt;
            });
    }

    std::optional<std::vector<AudioChunk>> ChunksFromOpenDml() {
        if (!indx_) return std::nullopt;
        std::set<std::uint64_t> visited{indx_->headerOffset};
        std::vector<AudioChunk> chunks;
        if (!CollectIndex(*indx_, 1, visited, chunks)) return std::nullopt;
        const std::string what =
            "the OpenDML index of stream " + std::to_string(track_.streamNumber);
        if (chunks.empty()) {
            Unusable(what, "it lists no chunk");
            return std::nullopt;
        }
        if (!SpotCheck(chunks, what)) return std::nullopt;
        return chunks;
    }

    // The first data chunk of the first movi list, found by walking it.
    std::optional<std::uint64_t> FirstMoviDataChunk() {
        ChunkWalker walker(source_, moviLists_.front().childrenBegin, moviLists_.front().end);
        for (int i = 0; i < kIdx1BaseProbeChunks; ++i) {
            const auto chunk = walker.Next();
            if (!chunk) break;
            if (StreamNumberOf(chunk->id)) return chunk->headerOffset;
        }
        return std::nullopt;
    }

    // Rule 10: idx1 offsets count from the movi type FourCC or from the file's
    // start; decided on the first entry with a real stream id.
    std::optional<std::uint64_t> DetectIdx1Base(FourCC id, std::uint32_t offset,
                                                std::uint32_t size) {
        std::vector<std::uint64_t> candidates{moviLists_.front().headerOffset + kChunkHeaderBytes,
                                              0};
        if (const auto first = FirstMoviDataChunk(); first && *first >= offset)
            candidates.push_back(*first - offset);
        for (const std::uint64_t base : candidates) {
            if (base > fileBytes_ || fileBytes_ - base < offset) continue;
            const auto header = riff::ReadChunkHeader(source_, base + offset, fileBytes_);
            if (header && header->id == id && header->declaredBytes == size) return base;
        }
        return std::nullopt;
    }

    std::optional<std::vector<AudioChunk>> ChunksFromIdx1() {
        if (!idx1_ || moviLists_.empty()) return std::nullopt;
        const std::string what = "idx1 at byte " + Hex(idx1_->headerOffset);
        if (riffCount_ > 1) {
            Unusable(what,
                     "it covers only the first of " + std::to_string(riffCount_) + " RIFF parts");
            return std::nullopt;
        }
        std::optional<std::uint64_t> base;
        std::vector<AudioChunk> chunks;
        const bool usable = ForEachIndexEntry(
            *idx1_, what, idx1_->DataOffset(), kIdx1EntryBytes, idx1_->dataBytes / kIdx1EntryBytes,
            [&](std::span<const std::byte> bytes) -> EntryVerdict {
                const auto entry = ParseIdx1Entry(bytes);
                if (!entry) return "an entry is cut short";
                if (entry->flags & kIdx1ListFlag) return std::nullopt;
                const auto stream = StreamNumberOf(entry->id);
                if (!stream || *stream >= streamCount_) return std::nullopt;
                if (!base) {
                    base = DetectIdx1Base(entry->id, entry->offset, entry->size);
                    if (!base) return "its offsets fit neither the movi list nor the file";
                }
                if (entry->id != audioChunkId_) return std::nullopt;
                const std::uint64_t headerOffset = *base + entry->offset;
                if (headerOffset > fileBytes_ || fileBytes_ - headerOffset < kChunkHeaderBytes)
                    return "an entry points to byte " + Hex(headerOffset) + ", past the file's end";
                if (!FollowsLast(chunks, headerOffset + kChunkHeaderBytes))
                    return "an entry points to byte " + Hex(headerOffset) +
                           ", not after the chunk listed before it";
                chunks.push_back(ClampToFile(headerOffset + kChunkHeaderBytes, entry->size));
                return std::nullopt;
            });
        if (!usable) return std::nullopt;
        if (chunks.empty()) {
            Unusable(what, "it lists no " + TagText(audioChunkId_) + " chunk");
            return std::nullopt;
        }
        if (!SpotCheck(chunks, what)) return std::nullopt;
        return chunks;
    }

    // A header that a movi walk accepts as a chunk. A chunk may reach past its
    // list's end only where the list ends with the file (rule 2).
    bool Plausible(const ChunkHeader& header, std::uint64_t end) const {
        return IsPlausibleMoviId(header.id) && (!header.Clamped() || end == fileBytes_);
    }

    bool Recoverable(const ChunkHeader& header) {
        if (header.id == riff::kList) return ListType(header) == kRecType;
        return IsRecoverableId(header.id);
    }

    // Rule 5: the next plausible chunk header in [from, end), which must fit
    // in the list.
    std::optional<ChunkHeader> Resync(std::uint64_t from, std::uint64_t end) {
        const std::uint64_t limit =
            end - from > tolerance::kResyncScanBytes ? from + tolerance::kResyncScanBytes : end;
        std::uint64_t blockStart = from;
        std::uint64_t scanBytes = kFirstResyncBlockBytes;
        while (blockStart < limit && end - blockStart >= kChunkHeaderBytes) {
            const std::uint64_t blockBytes =
                std::min<std::uint64_t>(scanBytes + kChunkHeaderBytes - 1, end - blockStart);
            scanBytes = std::min<std::uint64_t>(scanBytes * 2, kResyncBlockBytes);
            const auto block = source_.Read(blockStart, blockBytes);
            if (!block) return std::nullopt;
            for (std::size_t i = 0; i + kChunkHeaderBytes <= block->size(); ++i) {
                if (blockStart + i >= limit) return std::nullopt;
                const auto fields = ParseChunkFields(std::span<const std::byte>(*block).subspan(i));
                const std::uint64_t at = blockStart + i;
                if (fields && IsPlausibleMoviId(fields->id) &&
                    fields->size <= end - at - kChunkHeaderBytes)
                    return riff::ReadChunkHeader(source_, at, end);
            }
            blockStart += block->size() - (kChunkHeaderBytes - 1);
        }
        return std::nullopt;
    }

    void WalkList(std::uint64_t begin, std::uint64_t end, int depth,
                  std::vector<AudioChunk>& chunks) {
        std::uint64_t position = begin;
        bool afterOddChunk = false;
        while (position < end && end - position >= kChunkHeaderBytes) {
            auto header = riff::ReadChunkHeader(source_, position, end);
            if (!header) return;
            if (depth == 0 && recoverFrom_ && position >= *recoverFrom_) {
                // Rule 15: past the sizes' end, only movi chunks, up to the
                // first bytes that are none.
                if (!Recoverable(*header) && afterOddChunk) {
                    header = riff::ReadChunkHeader(source_, position - 1, end);
                    if (!header) return;
                }
                if (!Recoverable(*header)) return;
                ++recoveredChunks_;
            } else if (!Plausible(*header, end)) {
                std::optional<ChunkHeader> found;
                if (afterOddChunk) {  // rule 4
                    found = riff::ReadChunkHeader(source_, position - 1, end);
                    if (found && !Plausible(*found, end)) found.reset();
                    if (found)
                        Note("the odd-sized chunk before byte " + Hex(position) +
                             " has no pad byte");
                }
                if (!found) {  // rule 5
                    found = Resync(position + 1, end);
                    if (!found) {
                        Note("no chunk found after byte " + Hex(position) +
                             "; the rest of the movi list up to byte " + Hex(end) + " is skipped");
                        return;
                    }
                    Note("bytes " + Hex(position) + " to " + Hex(found->headerOffset) +
                         " of a movi list are no chunk; skipped");
                }
                header = found;
            }
            if (header->id == riff::kRiff && header->dataBytes >= kListTypeBytes) {
                // A RIFF 'AVIX' inside an overlong list: go on with its children.
                afterOddChunk = false;
                position = header->DataOffset() + kListTypeBytes;
                continue;
            }
            if (header->id == riff::kList) {
                const auto type = ListType(*header);
                if ((type == kRecType || type == kMoviType) && depth < tolerance::kMaxRecNesting)
                    WalkList(header->DataOffset() + kListTypeBytes, header->DataEnd(), depth + 1,
                             chunks);
            } else if (header->id == audioChunkId_ && !FollowsLast(chunks, header->DataOffset())) {
                Note("the audio chunk at byte " + Hex(header->headerOffset) +
                     " overlaps the one before; dropped");
            } else if (header->id == audioChunkId_) {
                if (header->Clamped())
                    Note("the file is cut off: the audio chunk at byte " +
                         Hex(header->headerOffset) + " has " + std::to_string(header->dataBytes) +
                         " of its " + std::to_string(header->declaredBytes) + " bytes");
                chunks.push_back(AudioChunk{header->DataOffset(),
                                            static_cast<std::uint32_t>(header->dataBytes)});
            }
            afterOddChunk = (header->declaredBytes & 1) != 0;
            position = riff::NextChunkOffset(*header);
        }
    }

    std::vector<AudioChunk> ChunksFromWalk() {
        std::vector<AudioChunk> chunks;
        for (const MoviList& movi : moviLists_) WalkList(movi.childrenBegin, movi.end, 0, chunks);
        return chunks;
    }

    // Rule 15: when the last movi list ends before the file does and no idx1
    // follows it, a writer may have been stopped before it fixed the sizes.
    // Then the list is walked on past its end as long as movi chunks follow
    // there; when any do, that walk lists the chunks, whatever the indexes
    // say (they were written before the rest).
    std::optional<std::vector<AudioChunk>> ChunksOfInterruptedRecording() {
        if (moviLists_.empty()) return std::nullopt;
        MoviList& last = moviLists_.back();
        const std::uint64_t declaredEnd = last.end;
        if (declaredEnd >= fileBytes_ || (idx1_ && idx1_->headerOffset >= declaredEnd))
            return std::nullopt;
        const std::size_t notesBefore = track_.notes.size();
        last.end = fileBytes_;
        recoverFrom_ = declaredEnd;
        recoveredChunks_ = 0;
        std::vector<AudioChunk> chunks = ChunksFromWalk();
        recoverFrom_.reset();
        if (recoveredChunks_ == 0) {
            last.end = declaredEnd;
            track_.notes.resize(notesBefore);
            return std::nullopt;
        }
        // The one warning says it all: the list's size is one of the sizes.
        if (last.sizeNote) {
            track_.notes.erase(track_.notes.begin() + static_cast<std::ptrdiff_t>(*last.sizeNote));
            if (*last.sizeNote < track_.fileNoteCount) --track_.fileNoteCount;
        }
        Note("the file's sizes are out of date (an interrupted recording?): " +
             std::to_string(recoveredChunks_) + " chunks recovered after byte " + Hex(declaredEnd));
        return chunks;
    }

    CheckedSource source_;
    std::uint64_t fileBytes_;
    std::uint32_t riffCount_ = 0;
    std::uint32_t streamCount_ = 0;
    std::optional<ChunkHeader> hdrl_;
    std::optional<ChunkHeader> idx1_;
    std::optional<ChunkHeader> indx_;
    std::vector<MoviList> moviLists_;
    std::uint32_t wantedAudio_;
    std::uint32_t audioCount_ = 0;
    bool audioFound_ = false;
    bool sawIndx_ = false;
    bool sawOdml_ = false;
    std::optional<std::string> formatNote_;     // noted with the track's own notes
    std::optional<std::uint64_t> recoverFrom_;  // rule 15, while a walk recovers chunks
    std::uint64_t recoveredChunks_ = 0;
    FourCC audioChunkId_ = 0;
    AviAudioTrack track_;
};

}  // namespace

AviParseResult ParseAviAudioTrack(ByteSource& source, std::uint32_t audioNumber) {
    return AviParser(source, audioNumber).Parse();
}

}  // namespace vexlo
