#include "platform/avi/avi_container.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/avi/avi_index_idx1.h"
#include "platform/avi/avi_index_opendml.h"
#include "platform/avi/avi_movi_walk.h"
#include "platform/avi/avi_parse_context.h"
#include "platform/avi/avi_tolerance.h"
#include "platform/avi/avifile.h"
#include "platform/avi/riff_chunks.h"
#include "platform/base/byte_reader.h"
#include "platform/base/packets_by_length.h"
#include "platform/base/wave_format_tags.h"

namespace vexlo {
namespace {

using avi_parse::AudioStream;
using avi_parse::ChunkListings;
using avi_parse::ChunksFromIdx1;
using avi_parse::ChunksFromOpenDml;
using avi_parse::ChunksFromWalk;
using avi_parse::ChunksOfInterruptedRecording;
using avi_parse::Failure;
using avi_parse::Hex;
using avi_parse::kIdx1;
using avi_parse::kMoviType;
using avi_parse::MoviList;
using avi_parse::ParseContext;
using riff::ChunkHeader;
using riff::ChunkWalker;
using riff::FourCC;
using riff::kChunkHeaderBytes;
using riff::kListTypeBytes;
using riff::Tag;
using riff::TagText;
namespace tolerance = avi_tolerance;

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
// avih fields.
constexpr std::size_t kAvihTotalFrames = 16;

// WAVEFORMATEX fields.
constexpr std::size_t kFormatSamplesPerSec = 4;
constexpr std::size_t kFormatBlockAlign = 12;
constexpr std::size_t kFormatCbSize = 16;
// An extensible record's extra bytes (valid bits, channel mask, SubFormat
// GUID), and where the GUID's first two bytes hold the real format tag.
constexpr WORD kExtensibleExtraBytes = 22;
constexpr std::size_t kExtensibleSubFormatOffset = 24;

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

// Whether only the chunks delimit the packets of this stored format
// (Vorbis), by its real tag: an extensible record's is the first two bytes
// of its SubFormat.
bool PacketsOnlyChunksDelimit(std::span<const std::byte> format) {
    ByteReader reader(format);
    auto tag = reader.u16();
    if (tag == kWaveFormatExtensible) {
        const auto cbSize = ParseFormatCbSize(format);
        if (!cbSize || *cbSize < kExtensibleExtraBytes || !reader.seek(kExtensibleSubFormatOffset))
            return false;
        tag = reader.u16();
    }
    return tag == kWaveFormatVorbis;
}

// Rule 8 of avi_tolerance.h.
std::uint32_t DecideSampleBytes(std::span<const std::byte> format, std::uint32_t sampleSize) {
    if (sampleSize == 0 || PacketsOnlyChunksDelimit(format)) return 0;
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
        if (PacketsOnlyChunksDelimit(track_.format)) KeepPacketsTheLengthAllows();
        context_.MoveNotesInto(track_);
        return std::move(track_);
    }

private:
    AviParseFailure IoFailureOr(std::string message, std::uint64_t byteOffset) {
        if (auto failure = context_.PendingIoFailure()) return std::move(*failure);
        return Failure(AVIERR_BADFORMAT, ErrorCategory::Format, std::move(message), byteOffset);
    }

    // Rules 9 to 11 and 15: the first source that lists the audio chunks.
    // The chunks an interrupted recording wrote past its stale sizes come
    // before its indexes, which were written before them; but an idx1 after
    // the last movi list was written after its chunks, so then the indexes
    // come first and the recovery walk only when no index can be used.
    void ListAudioChunks() {
        const auto& lists = listings_.moviLists;
        const bool idx1AfterMovi =
            listings_.idx1 && !lists.empty() && listings_.idx1->headerOffset >= lists.back().end;
        if (!idx1AfterMovi && TakeChunks(ChunksOfInterruptedRecording(context_, listings_),
                                         ChunkListSource::MoviWalk))
            return;
        if (TakeChunks(ChunksFromOpenDml(context_, listings_), ChunkListSource::OpenDmlIndex))
            return;
        if (TakeChunks(ChunksFromIdx1(context_, listings_), ChunkListSource::LegacyIndex)) return;
        if (idx1AfterMovi && TakeChunks(ChunksOfInterruptedRecording(context_, listings_),
                                        ChunkListSource::MoviWalk))
            return;
        TakeChunks(ChunksFromWalk(context_, listings_), ChunkListSource::MoviWalk);
    }

    bool TakeChunks(std::optional<std::vector<AudioChunk>> chunks, ChunkListSource source) {
        if (!chunks) return false;
        track_.chunks = std::move(*chunks);
        track_.chunkSource = source;
        return true;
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
                NoteMainHeaderLength(*child);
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
        if (header)
            declaredSeconds_ =
                std::max(declaredSeconds_, static_cast<double>(header->timing.length) *
                                               header->timing.scale / header->timing.rate);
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
        if (strf.dataBytes < tolerance::kMinStreamFormatBytes ||
            strf.dataBytes > tolerance::kMaxStreamFormatBytes)
            return BadFormat("the audio format (strf) holds " + std::to_string(strf.dataBytes) +
                                 " bytes; a format has " +
                                 std::to_string(tolerance::kMinStreamFormatBytes) +
                                 " bytes or more, up to " +
                                 std::to_string(tolerance::kMaxStreamFormatBytes >> 20) + " MiB",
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
    // avih's frames at its frame time (dwMicroSecPerFrame, dwTotalFrames).
    void NoteMainHeaderLength(const ChunkHeader& avih) {
        const auto bytes = context_.Source().Read(avih.DataOffset(), kAvihTotalFrames + 4);
        if (!bytes) return;
        ByteReader reader(*bytes);
        const auto microSeconds = reader.u32();
        if (!microSeconds || !reader.seek(kAvihTotalFrames)) return;
        const auto frames = reader.u32();
        if (frames)
            declaredSeconds_ =
                std::max(declaredSeconds_, static_cast<double>(*microSeconds) * *frames / 1e6);
    }

    // Rule 16. A hostile file of a million one-byte packets would otherwise
    // decode to hours of audio behind a header that says seconds.
    void KeepPacketsTheLengthAllows() {
        ByteReader reader(track_.format);
        if (!reader.seek(kFormatSamplesPerSec)) return;
        const auto samplesPerSecond = reader.u32();
        if (!samplesPerSecond) return;
        const auto byLength = packets_by_length::MostPackets(
            declaredSeconds_, *samplesPerSecond, packets_by_length::kVorbisMinPacketSamples);
        if (!byLength) return;
        const std::uint64_t byCount =
            packets_by_length::kLengthFactor * static_cast<std::uint64_t>(track_.header.length);
        const std::uint64_t limit = std::max(*byLength, byCount);
        if (track_.chunks.size() <= limit) return;
        const auto kept = static_cast<std::size_t>(limit);
        context_.Note(packets_by_length::LeftOutNote(track_.chunks.size(), declaredSeconds_, kept));
        track_.chunks.resize(kept);
    }

    std::optional<ChunkHeader> hdrl_;
    // The film's longest declared length in seconds: avih, every strh.
    double declaredSeconds_ = 0;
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
