// Damaged and oddly written files, as tables: take a good file, change one
// thing, expect this result. Each tolerance rule of avi_tolerance.h has a row.
// Files that open give the audio that is there (kReadable, and
// kInterrupted for the recordings whose writer was stopped); files that
// cannot be opened fail with a code, a category and the byte they point to
// (kFailing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/avi/avi_container.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// ---- Where the edits write ---------------------------------------------------
// Offsets of fields from the start of a chunk's payload (just after its
// 8-byte header), as the AVI and OpenDML references lay them out.

constexpr std::size_t kChunkHeaderBytes = 8;  // FourCC, then the size
constexpr std::size_t kSizeField = 4;         // from the chunk's FourCC
constexpr std::size_t kListTypeBytes = 4;
constexpr std::size_t kRiffSizeField = 4;  // file offsets in RIFF 'AVI '
constexpr std::size_t kRiffFormType = 8;
constexpr std::size_t kStrhType = 0;       // fccType
constexpr std::size_t kFormatCbSize = 16;  // WAVEFORMATEX
constexpr std::size_t kFormatExBytes = 18;
// idx1: entries of ckid, dwFlags, dwChunkOffset (of the chunk's header,
// from the movi type FourCC), dwChunkLength.
constexpr std::size_t kIdx1EntryBytes = 16;
constexpr std::size_t kIdx1EntryId = 0;
constexpr std::size_t kIdx1EntryOffset = 8;
// The 24-byte header of an OpenDML index (`indx`, `ix##`).
constexpr std::size_t kIndexLongsPerEntry = 0;  // u16
constexpr std::size_t kIndexType = 3;           // u8: 0 lists indexes, 1 chunks
constexpr std::size_t kIndexEntriesInUse = 4;
constexpr std::size_t kIndexChunkId = 8;
constexpr std::size_t kIndexBaseOffset = 12;  // u64, standard indexes only
constexpr std::size_t kIndexHeaderBytes = 24;
// Super index entries: u64 qwOffset (an ix## chunk's header), u32 dwSize,
// u32 dwDuration. Standard index entries: u32 dwOffset (from qwBaseOffset to
// the chunk's data), u32 dwSize.
constexpr std::size_t kSuperIndexEntryBytes = 16;
constexpr std::size_t kSuperIndexLongsPerEntry = 4;
constexpr std::size_t kStandardIndexEntryBytes = 8;
constexpr std::size_t kStandardIndexEntrySize = 4;

std::size_t DataOf(const LocatedChunk& chunk) { return chunk.offset + kChunkHeaderBytes; }
std::size_t EndOf(const LocatedChunk& chunk) { return DataOf(chunk) + chunk.size; }
std::size_t SizeFieldOf(const LocatedChunk& chunk) { return chunk.offset + kSizeField; }

// The entry `entry` (0-based) of the file's idx1.
std::size_t Idx1Entry(const Bytes& b, std::size_t entry) {
    return DataOf(FindChunk(b, "idx1")) + kIdx1EntryBytes * entry;
}
std::size_t Idx1EntryCount(const Bytes& b) { return FindChunk(b, "idx1").size / kIdx1EntryBytes; }
bool Idx1EntryIs(const Bytes& b, std::size_t entry, const std::string& id) {
    return std::equal(id.begin(), id.end(), b.begin() + Idx1Entry(b, entry) + kIdx1EntryId);
}

// Entry `entry` of the OpenDML index whose chunk header is at `index`.
std::size_t IndexEntry(std::size_t index, std::size_t entryBytes, std::size_t entry) {
    return index + kChunkHeaderBytes + kIndexHeaderBytes + entryBytes * entry;
}

// ---- Good files --------------------------------------------------------------

// A good file, its audio and where its audio chunks are.
struct BaseFile {
    Bytes bytes;
    Bytes audio;
    std::vector<LocatedChunk> audioChunks;
    std::string audioId;
    std::size_t indxOffset = 0;
    std::vector<std::size_t> standardIndexOffsets;
};

enum Base {
    VideoPcm,          // ffmpeg: mpeg4 video stream 0, 16-bit stereo PCM stream 1, idx1
    VideoPcmNoIdx1,    // the same with its idx1 renamed JUNK: a file without an index
    Mp3,               // ffmpeg: MP3 audio only (strf with 12 extra bytes), idx1
    ThreeRiffs,        // synthetic: RIFF AVI + 2 AVIX, video + PCM, indx/ix01, idx1 for part 1
    ThreeRiffsNoIndx,  // the same with its indx renamed JUNK
    BigFirstChunk,     // synthetic: one RIFF, indx/ix01, a 4000-byte chunk, then 30 tiny ones
    VbrEmptyChunks,    // synthetic: AC-3 of dwSampleSize 0 with empty chunks, idx1
    OddChunks,         // synthetic: 8-bit mono PCM, odd-sized chunks, no idx1
    RecLists,          // the same with every pair in LIST 'rec '
    RecListsIndexed,   // the same with an idx1
    EightByteChunks,   // synthetic: 16-bit stereo PCM only, four 8-byte chunks, idx1
};

BaseFile Located(Bytes bytes, const std::string& audioId) {
    BaseFile base;
    base.bytes = std::move(bytes);
    base.audioId = audioId;
    for (const auto& chunk : ListChunks(base.bytes)) {
        if (chunk.id != audioId) continue;
        base.audioChunks.push_back(chunk);
        base.audio.insert(base.audio.end(), base.bytes.begin() + DataOf(chunk),
                          base.bytes.begin() + EndOf(chunk));
    }
    return base;
}

BaseFile FromSynthetic(const SyntheticFile& file, const std::string& audioId) {
    BaseFile base = Located(file.bytes, audioId);
    EXPECT_EQ(base.audio, file.audio);
    base.indxOffset = file.indxOffset;
    base.standardIndexOffsets = file.standardIndexOffsets;
    return base;
}

SyntheticAudio EightBitMonoPcm() {
    SyntheticAudio audio;
    audio.channels = 1;
    audio.bitsPerSample = 8;
    audio.blockAlign = 1;
    audio.sampleSize = 1;
    return audio;
}

std::vector<Bytes> OddSizedChunks() {
    return {AudioChunkPayload(33, 1), AudioChunkPayload(45, 2), AudioChunkPayload(21, 3),
            AudioChunkPayload(8, 4)};
}

BaseFile EightBitMono(Base which) {
    SyntheticLayout layout;
    layout.idx1 = which == RecListsIndexed;
    layout.recLists = which != OddChunks;
    return FromSynthetic(BuildAvi(EightBitMonoPcm(), layout, OddSizedChunks()), "01wb");
}

// The good file with its chunk `id` renamed (defined with the damage).
BaseFile Renamed(BaseFile base, const std::string& id, const char (&to)[5]);

BaseFile MakeBase(Base which) {
    switch (which) {
        case VideoPcm:
            return Located(ReadFileBytes(MakeFixture(
                               "damage-video-pcm.avi",
                               "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                               "-f lavfi -i sine=frequency=440:duration=1 -map 0:v -map 1:a "
                               "-c:v mpeg4 -c:a pcm_s16le -ac 2")),
                           "01wb");
        case VideoPcmNoIdx1:
            return Renamed(MakeBase(VideoPcm), "idx1", "JUNK");
        case Mp3:
            return Located(ReadFileBytes(MakeFixture(
                               "damage-mp3.avi",
                               "-f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -q:a 4")),
                           "00wb");
        case ThreeRiffs: {
            SyntheticLayout layout;
            layout.riffParts = 3;
            layout.openDml = true;
            return FromSynthetic(BuildAvi({}, layout, EqualChunks(12, 64)), "01wb");
        }
        case ThreeRiffsNoIndx:
            return Renamed(MakeBase(ThreeRiffs), "indx", "JUNK");
        case BigFirstChunk: {
            SyntheticLayout layout;
            layout.openDml = true;
            std::vector<Bytes> chunks = EqualChunks(31, 4);
            chunks[0] = AudioChunkPayload(4000, 99);
            return FromSynthetic(BuildAvi({}, layout, chunks), "01wb");
        }
        case VbrEmptyChunks: {
            SyntheticAudio audio;
            audio.formatTag = 0x2000;
            audio.blockAlign = 3840;
            audio.sampleSize = 0;
            return FromSynthetic(
                BuildAvi(audio, {},
                         {AudioChunkPayload(100, 1), Bytes{}, AudioChunkPayload(57, 2), Bytes{},
                          AudioChunkPayload(80, 3)}),
                "01wb");
        }
        case EightByteChunks:
            return FromSynthetic(BuildAvi({}, {.video = false}, EqualChunks(4, 8)), "00wb");
        case OddChunks:
        case RecLists:
        case RecListsIndexed:
            return EightBitMono(which);
    }
    throw std::logic_error("unknown base file");
}

// ---- Damage ------------------------------------------------------------------

using Damage = std::function<void(const BaseFile&, Bytes&)>;
// A place in the good file.
using Where = std::function<std::size_t(const BaseFile&, const Bytes&)>;

Damage Then(Damage first, Damage second) {
    return [=](const BaseFile& base, Bytes& b) {
        first(base, b);
        second(base, b);
    };
}

Damage SetSize(std::string id, std::uint32_t size, int nth = 0) {
    return [=](const BaseFile&, Bytes& b) { PutU32(b, SizeFieldOf(FindChunk(b, id, nth)), size); };
}

Damage Rename(std::string id, const char (&to)[5], int nth = 0) {
    return [=](const BaseFile&, Bytes& b) {
        const auto chunk = FindChunk(b, id, nth);
        std::copy(to, to + 4, b.begin() + static_cast<std::ptrdiff_t>(chunk.offset));
    };
}

BaseFile Renamed(BaseFile base, const std::string& id, const char (&to)[5]) {
    Rename(id, to)(base, base.bytes);
    return base;
}

Damage Overwrite(std::size_t at, const char (&text)[5]) {
    return [=](const BaseFile&, Bytes& b) { std::copy_n(text, 4, b.begin() + at); };
}

Damage CutAt(Where where) {
    return [=](const BaseFile& base, Bytes& b) { b.resize(where(base, b)); };
}

Damage CutAt(std::size_t byteCount) {
    return CutAt([=](const BaseFile&, const Bytes&) { return byteCount; });
}

Damage SetRiffEnd(Where end) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, kRiffSizeField, static_cast<std::uint32_t>(end(base, b) - kChunkHeaderBytes));
    };
}

std::size_t EndOfHdrl(const BaseFile&, const Bytes& b) { return EndOf(FindChunk(b, "LIST hdrl")); }
std::size_t EndOfEmptyMovi(const BaseFile&, const Bytes& b) {
    return FindChunk(b, "LIST movi").offset + kChunkHeaderBytes + kListTypeBytes;
}
std::size_t AtIdx1(const BaseFile&, const Bytes& b) { return FindChunk(b, "idx1").offset; }
std::size_t InIdx1(const BaseFile&, const Bytes& b) {
    return DataOf(FindChunk(b, "idx1")) + kIdx1EntryBytes * 3 + 5;
}
std::size_t AtTheEnd(const BaseFile&, const Bytes& b) { return b.size(); }
Where AfterAudioChunk(std::size_t chunk) {
    return [=](const BaseFile& base, const Bytes&) {
        const auto& c = base.audioChunks[chunk];
        return EndOf(c) + (c.size & 1);
    };
}
Where InAudioChunk(std::size_t chunk, std::size_t bytesInto) {
    return [=](const BaseFile& base, const Bytes&) {
        return DataOf(base.audioChunks[chunk]) + bytesInto;
    };
}

// The stream header of stream `stream` (0-based) gets another fccType.
Damage StreamType(int stream, const char (&type)[5]) {
    return [=](const BaseFile&, Bytes& b) {
        std::copy_n(type, 4, b.begin() + DataOf(FindChunk(b, "strh", stream)) + kStrhType);
    };
}

Damage AudioChunkSize(std::size_t chunk, std::uint32_t size) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, SizeFieldOf(base.audioChunks[chunk]), size);
    };
}

// The header of the video chunk before audio chunk `chunk`, and 4 bytes of
// its payload, become garbage.
Damage GarbageBeforeAudioChunk(std::size_t chunk) {
    return [=](const BaseFile& base, Bytes& b) {
        std::size_t video = 0;
        for (const auto& c : ListChunks(b))
            if (c.id == "00dc" && c.offset < base.audioChunks[chunk].offset) video = c.offset;
        ASSERT_GT(video, 0u);
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(video), kChunkHeaderBytes + 4, 0xEE);
    };
}

Damage FormatCbSize(std::uint16_t cbSize) {
    return [=](const BaseFile&, Bytes& b) {
        PutU16(b, DataOf(FindChunk(b, "strf")) + kFormatCbSize, cbSize);
    };
}

// ---- Damage to the OpenDML indexes: the super index (`indx`) and the
// standard indexes (`ix##`, 0-based in file order)

Damage IndxEntryCount(std::uint32_t count) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, base.indxOffset + kChunkHeaderBytes + kIndexEntriesInUse, count);
    };
}

// Super index entry `entry` names the super index itself.
Damage IndxEntryPointsAtItself(std::size_t entry) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, IndexEntry(base.indxOffset, kSuperIndexEntryBytes, entry),
               static_cast<std::uint32_t>(base.indxOffset));
    };
}

Damage SwapIndxEntries(std::size_t first, std::size_t second) {
    return [=](const BaseFile& base, Bytes& b) {
        const auto at = [&](std::size_t entry) {
            return b.begin() + static_cast<std::ptrdiff_t>(
                                   IndexEntry(base.indxOffset, kSuperIndexEntryBytes, entry));
        };
        std::swap_ranges(at(first), at(first) + kSuperIndexEntryBytes, at(second));
    };
}

// Standard index `from` becomes an index of indexes whose one entry names
// standard index `to`.
Damage IxListsIx(std::size_t from, std::size_t to) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t ix = base.standardIndexOffsets[from];
        const std::size_t header = ix + kChunkHeaderBytes;
        b[header + kIndexType] = 0;
        PutU16(b, header + kIndexLongsPerEntry, kSuperIndexLongsPerEntry);
        PutU32(b, header + kIndexEntriesInUse, 1);
        const std::size_t entry = IndexEntry(ix, kSuperIndexEntryBytes, 0);
        PutU32(b, entry, static_cast<std::uint32_t>(base.standardIndexOffsets[to]));
        PutU32(b, entry + 4, 0);  // qwOffset's high half
    };
}

Damage IxBasePastTheEnd(std::size_t index) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t header = base.standardIndexOffsets[index] + kChunkHeaderBytes;
        PutU32(b, header + kIndexBaseOffset, static_cast<std::uint32_t>(b.size()));
    };
}

Damage IxOf(std::size_t index, const char (&chunkId)[5]) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t header = base.standardIndexOffsets[index] + kChunkHeaderBytes;
        std::copy_n(chunkId, 4, b.begin() + header + kIndexChunkId);
    };
}

Damage IxEntryOffset(std::size_t index, std::size_t entry, std::uint32_t offset) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, IndexEntry(base.standardIndexOffsets[index], kStandardIndexEntryBytes, entry),
               offset);
    };
}

// Every entry of standard index `index` becomes a copy of its first, so each
// still names a real chunk.
Damage IxEntriesAllLikeTheFirst(std::size_t index) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t ix = base.standardIndexOffsets[index];
        const auto entry = [&](std::size_t i) {
            return IndexEntry(ix, kStandardIndexEntryBytes, i);
        };
        for (std::size_t i = 1; i < base.audioChunks.size(); ++i) {
            PutU32(b, entry(i), GetU32(b, entry(0)));
            PutU32(b, entry(i) + kStandardIndexEntrySize,
                   GetU32(b, entry(0) + kStandardIndexEntrySize));
        }
    };
}

// ---- Damage to idx1

// The idx1 entries of the audio stream, in order.
std::vector<std::size_t> AudioIdx1Entries(const BaseFile& base, const Bytes& b) {
    std::vector<std::size_t> audio;
    for (std::size_t i = 0; i < Idx1EntryCount(b); ++i)
        if (Idx1EntryIs(b, i, base.audioId)) audio.push_back(i);
    if (audio.empty()) throw std::runtime_error("no audio entry in idx1");
    return audio;
}

std::size_t Idx1OffsetField(const Bytes& b, std::size_t entry) {
    return Idx1Entry(b, entry) + kIdx1EntryOffset;
}

// Audio entry `entry` of idx1 (0-based among the audio stream's) names
// `offset`.
Damage Idx1AudioEntryOffset(std::size_t entry, std::uint32_t offset) {
    return [=](const BaseFile& base, Bytes& b) {
        PutU32(b, Idx1OffsetField(b, AudioIdx1Entries(base, b).at(entry)), offset);
    };
}

// Audio entry `entry` of idx1 names what audio entry `from` names, and
// `plus` bytes more.
Damage Idx1AudioEntryLike(std::size_t entry, std::size_t from, std::uint32_t plus = 0) {
    return [=](const BaseFile& base, Bytes& b) {
        const auto audio = AudioIdx1Entries(base, b);
        PutU32(b, Idx1OffsetField(b, audio.at(entry)),
               GetU32(b, Idx1OffsetField(b, audio.at(from))) + plus);
    };
}

// Idx1AudioEntryLike(entry, from) for each pair in turn.
Damage Idx1AudioEntriesLike(std::vector<std::pair<std::size_t, std::size_t>> pairs) {
    return [=](const BaseFile& base, Bytes& b) {
        for (const auto& [entry, from] : pairs) Idx1AudioEntryLike(entry, from)(base, b);
    };
}

// The last entry (an audio one) names what the first (a video one) names.
void Idx1LastEntryNamesTheFirst(const BaseFile& base, Bytes& b) {
    const std::size_t last = Idx1EntryCount(b) - 1;
    ASSERT_TRUE(Idx1EntryIs(b, last, base.audioId));
    PutU32(b, Idx1OffsetField(b, last), GetU32(b, Idx1OffsetField(b, 0)));
}

// Offsets from the file's start instead of the movi list.
void Idx1OffsetsFromTheFileStart(const BaseFile&, Bytes& b) {
    const auto moviType = static_cast<std::uint32_t>(DataOf(FindChunk(b, "LIST movi")));
    for (std::size_t i = 0; i < Idx1EntryCount(b); ++i)
        PutU32(b, Idx1OffsetField(b, i), GetU32(b, Idx1OffsetField(b, i)) + moviType);
}

// The first video entries get ids of streams that do not exist, or no
// stream id at all.
void Idx1StrayIds(const BaseFile&, Bytes& b) {
    const char* strays[] = {"77wb", "x?\x01z", "02wb"};
    int changed = 0;
    for (std::size_t i = 0; i < Idx1EntryCount(b) && changed < 3; ++i)
        if (Idx1EntryIs(b, i, "00dc"))
            std::copy_n(strays[changed++], 4, b.begin() + Idx1Entry(b, i) + kIdx1EntryId);
}

// idx1 replaced by `entries` entries that all name the first audio chunk.
Damage Idx1ListsTheFirstChunk(std::size_t entries) {
    return [=](const BaseFile& base, Bytes& b) {
        const auto idx1 = FindChunk(b, "idx1");
        const std::size_t moviType = DataOf(FindChunk(b, "LIST movi"));
        const auto& first = base.audioChunks.front();
        b.resize(idx1.offset);
        Payload index;
        for (std::size_t i = 0; i < entries; ++i)
            index.Tag("00wb")
                .U32(0x10)
                .U32(static_cast<std::uint32_t>(first.offset - moviType))
                .U32(first.size);
        RiffBuilder tail;
        tail.Chunk("idx1", index);
        b.insert(b.end(), tail.bytes().begin(), tail.bytes().end());
        PutU32(b, kRiffSizeField, static_cast<std::uint32_t>(b.size() - kChunkHeaderBytes));
    };
}

// ---- Hostile layouts

// The file up to its `movi` list, the RIFF size ending after `hdrl`; then
// `copies` times the 16 bytes `LIST 0 movi 0` (each list "reaches to the
// end", each starts inside the one before); then one audio chunk of 16 KB.
Damage OverlappingMoviLists(int copies) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t movi = FindChunk(b, "LIST movi").offset;
        SetRiffEnd(EndOfHdrl)(base, b);
        b.resize(movi);
        Payload lists;
        for (int i = 0; i < copies; ++i) lists.Tag("LIST").U32(0).Tag("movi").U32(0);
        RiffBuilder tail;
        tail.Raw(lists).Chunk("00wb", AudioChunkPayload(16 << 10, 7));
        b.insert(b.end(), tail.bytes().begin(), tail.bytes().end());
    };
}

// ---- Interrupted recordings

// A recording whose writer was stopped before it fixed the sizes: the RIFF
// size ending at `riffEnd`, the movi size `moviSize`, the file cut at `cut`
// (offsets in the good file).
Damage Interrupted(Where riffEnd, std::uint32_t moviSize, Where cut) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t cutAt = cut(base, b);
        SetRiffEnd(riffEnd)(base, b);
        PutU32(b, SizeFieldOf(FindChunk(b, "LIST movi")), moviSize);
        b.resize(cutAt);
    };
}

// The sizes of the writer's start (the RIFF up to an empty movi list), the
// file ending where its idx1 would begin.
Damage StartSizesNoIdx1() { return Interrupted(EndOfEmptyMovi, 4, AtIdx1); }

// The sizes of the writer's start, and its idx1 after the chunks: the
// writer was stopped after it wrote the index, before it fixed the sizes.
Damage StartSizesIdx1Kept() { return Interrupted(EndOfEmptyMovi, 4, AtTheEnd); }

// The same with an idx1 that the reader rejects: its last entry names a
// video chunk.
Damage StartSizesIdx1Rejected() { return Then(Idx1LastEntryNamesTheFirst, StartSizesIdx1Kept()); }

// The sizes of the writer's start with RIFF over hdrl only, the file cut
// `bytesInto` bytes into audio chunk `chunk`.
Damage HdrlSizesCutIn(std::size_t chunk, std::size_t bytesInto) {
    return Interrupted(EndOfHdrl, 4, InAudioChunk(chunk, bytesInto));
}

// The sizes of an update after audio chunk `chunk`, no idx1.
Damage UpdatedSizesNoIdx1(std::size_t chunk) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t update = AfterAudioChunk(chunk)(base, b);
        const std::size_t moviType = DataOf(FindChunk(b, "LIST movi"));
        Interrupted([=](auto&, auto&) { return update; },
                    static_cast<std::uint32_t>(update - moviType), AtIdx1)(base, b);
    };
}

// A RIFF size that ends 333 bytes into audio chunk 5 and a huge movi size,
// the file cut `bytesInto` bytes into audio chunk `chunk`.
Damage HugeMoviCutIn(std::size_t chunk, std::size_t bytesInto) {
    return Interrupted(InAudioChunk(5, 333), 0xFFFFEFF8, InAudioChunk(chunk, bytesInto));
}

// The sizes of the writer's start, no idx1, and the header of audio chunk
// `chunk` garbage.
Damage StartSizesGarbageAt(std::size_t chunk) {
    return Then(StartSizesNoIdx1(), [=](const BaseFile& base, Bytes& b) {
        const auto at = b.begin() + static_cast<std::ptrdiff_t>(base.audioChunks[chunk].offset);
        std::fill_n(at, kChunkHeaderBytes, 0xEE);
    });
}

// ---- Expected audio ----------------------------------------------------------

using Expect = std::function<Bytes(const BaseFile&)>;

Bytes AllAudio(const BaseFile& base) { return base.audio; }

Expect AllBut(std::size_t dropped) {
    return [=](const BaseFile& base) {
        Bytes audio;
        for (std::size_t i = 0; i < base.audioChunks.size(); ++i) {
            if (i == dropped) continue;
            const auto& c = base.audioChunks[i];
            audio.insert(audio.end(), base.bytes.begin() + DataOf(c),
                         base.bytes.begin() + EndOf(c));
        }
        return audio;
    };
}

// The audio up to a cut `bytesIntoChunk` bytes into chunk `chunk`, in whole
// samples of `sampleBytes`.
Expect UpToCut(std::size_t chunk, std::size_t bytesIntoChunk, std::size_t sampleBytes) {
    return [=](const BaseFile& base) {
        std::size_t count = bytesIntoChunk;
        for (std::size_t i = 0; i < chunk; ++i) count += base.audioChunks[i].size;
        count -= count % sampleBytes;
        return Bytes(base.audio.begin(), base.audio.begin() + static_cast<std::ptrdiff_t>(count));
    };
}

Bytes LastChunkOf16Kb(const BaseFile&) { return AudioChunkPayload(16 << 10, 7); }

// Where a failure points: nowhere, a byte, or a chunk's header in the good file.
using Offset = std::function<std::optional<std::uint64_t>(const BaseFile&)>;

std::optional<std::uint64_t> Nowhere(const BaseFile&) { return std::nullopt; }
Offset AtByte(std::uint64_t byteOffset) {
    return [=](const BaseFile&) { return byteOffset; };
}
Offset AtChunk(std::string id, int nth = 0) {
    return [=](const BaseFile& base) { return FindChunk(base.bytes, id, nth).offset; };
}

// ---- The tables --------------------------------------------------------------

Bytes Damaged(const BaseFile& base, const Damage& damage) {
    Bytes damaged = base.bytes;
    if (damage) damage(base, damaged);
    return damaged;
}

struct ReadableCase {
    const char* name;
    Base base;
    Damage damage;           // nothing: the good file as it is
    ChunkListSource source;  // where the reader finds the audio chunks listed
    Expect audio = AllAudio;
};

void PrintTo(const ReadableCase& c, std::ostream* out) { *out << c.name; }

class DamagedFiles : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(DamagedFiles, GiveTheAudioThatIsThere) {
    const ReadableCase& c = GetParam();
    const BaseFile base = MakeBase(c.base);
    const Bytes damaged = Damaged(base, c.damage);

    // However a file is made, the open and the whole read end quickly, and
    // the track never holds more bytes than the file.
    const auto began = std::chrono::steady_clock::now();
    auto opened = OpenFromBytes(damaged);
    ASSERT_EQ(opened.result, AVIERR_OK) << Describe(*LastPlatformError());
    const Bytes audio = ReadWholeTrack(opened.stream.get());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    EXPECT_LE(audio.size(), damaged.size());
    EXPECT_EQ(audio, c.audio(base));

    MemoryByteSource source(std::vector<std::byte>(
        reinterpret_cast<const std::byte*>(damaged.data()),
        reinterpret_cast<const std::byte*>(damaged.data()) + damaged.size()));
    const auto track = ParseAviAudioTrack(source);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->chunkSource, c.source);
}

constexpr auto kWalk = ChunkListSource::MoviWalk;
constexpr auto kIdx1 = ChunkListSource::LegacyIndex;
constexpr auto kOpenDml = ChunkListSource::OpenDmlIndex;

const ReadableCase kReadable[] = {
    // Rule 1: container sizes.
    {"RiffSizeAllOnes", VideoPcm, SetSize("RIFF", 0xFFFFFFFF), kIdx1},
    {"RiffSizeZero", VideoPcm, SetSize("RIFF", 0), kIdx1},
    {"MoviSizeZero", VideoPcm, SetSize("LIST movi", 0), kWalk},
    {"MoviSizeAllOnesNoIndex", VideoPcm, SetSize("LIST movi", 0xFFFFFFFF), kWalk},
    {"AvixSizeZero", ThreeRiffs, SetSize("RIFF", 0, 1), kOpenDml},
    {"AviSizeZeroBeforeAvix", ThreeRiffsNoIndx, SetSize("RIFF", 0), kWalk},
    // Rule 2: children past their parent; cut-off files.
    {"StrlPastHdrl", VideoPcm, SetSize("LIST strl", 0x7FFFFFF0, 1), kIdx1},
    {"LastChunkPastMovi", VideoPcm, AudioChunkSize(43, 0x10000), kWalk, AllBut(43)},
    {"CutMidChunk", VideoPcm, CutAt(InAudioChunk(9, 1001)), kWalk, UpToCut(9, 1001, 4)},
    {"CutInAvixMovi", ThreeRiffs, CutAt(InAudioChunk(10, 17)), kWalk, UpToCut(10, 17, 4)},
    // Rule 3: chunks after a RIFF size that ended too early.
    {"RiffEndsAfterHdrl", VideoPcm, SetRiffEnd(EndOfHdrl), kIdx1},
    // Rules 4 and 5: missing pads, garbage, odd sizes.
    {"OddChunksPadded", OddChunks, nullptr, kWalk},
    {"ChunkSizeAllOnesNoIndex", VideoPcmNoIdx1, AudioChunkSize(4, 0xFFFFFFFF), kWalk, AllBut(4)},
    {"GarbageBetweenChunks", VideoPcmNoIdx1, GarbageBeforeAudioChunk(5), kWalk},
    // Rule 7: cbSize past the bytes present (delivered cut; the audio is unchanged).
    {"CbSizeTooLarge", Mp3, FormatCbSize(200), kIdx1},
    // Rules 9 to 12: indexes.
    {"OpenDmlAsWritten", ThreeRiffs, nullptr, kOpenDml},
    {"SuperIndexPointsToItself", ThreeRiffs, IndxEntryPointsAtItself(1), kWalk},
    {"SuperIndexEntryCountHuge", ThreeRiffs, IndxEntryCount(0xFFFFFFFF), kOpenDml},
    {"SuperIndexNestedTooDeep", ThreeRiffs, IxListsIx(1, 2), kWalk},
    {"StandardIndexBasePastEnd", ThreeRiffs, IxBasePastTheEnd(2), kWalk},
    {"StandardIndexOfAnotherStream", ThreeRiffs, IxOf(0, "00dc"), kWalk},
    {"StandardIndexEntryPastEnd", ThreeRiffs, IxEntryOffset(1, 0, 0x7FFFFFF0), kWalk},
    {"StandardIndexListsOneChunkManyTimes", BigFirstChunk, IxEntriesAllLikeTheFirst(0), kIdx1},
    {"Idx1EntryPastEnd", VideoPcm, Idx1AudioEntryOffset(0, 0x7FFFFFF0), kWalk},
    {"CutInIdx1", VideoPcm, CutAt(InIdx1), kWalk},
    {"Idx1PointsToVideo", VideoPcm, Idx1LastEntryNamesTheFirst, kWalk},
    {"Idx1AbsoluteOffsets", VideoPcm, Idx1OffsetsFromTheFileStart, kIdx1},
    {"Idx1StrayIds", VideoPcm, Idx1StrayIds, kIdx1},
    {"Idx1InMultiRiffFileIsNotUsed", ThreeRiffsNoIndx, nullptr, kWalk},
    {"RecListsWalked", RecLists, nullptr, kWalk},
    {"RecListsIndexed", RecListsIndexed, nullptr, kIdx1},
    {"ZeroSizeChunksAreSamples", VbrEmptyChunks, nullptr, kIdx1},
    // Hostile files: no byte range is taken twice, walks and indexes only
    // move forward.
    {"OverlappingMoviLists", EightByteChunks, OverlappingMoviLists(20000), kWalk, LastChunkOf16Kb},
    {"Idx1ListsOneChunkAMillionTimes", EightByteChunks, Idx1ListsTheFirstChunk(1000000), kWalk},
    {"Idx1EntriesGoBackwards", VideoPcm, Idx1AudioEntriesLike({{20, 3}, {3, 4}}), kWalk},
    {"Idx1EntryInsideThePreviousChunk", VideoPcm, Idx1AudioEntryLike(21, 20, 16), kWalk},
    {"SuperIndexPartsOutOfOrder", ThreeRiffs, SwapIndxEntries(0, 1), kWalk},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles, ::testing::ValuesIn(kReadable),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule 15: interrupted recordings, the chunks after the sizes' end.
const ReadableCase kInterrupted[] = {
    {"RiffCoversHdrlOnly", VideoPcm, HdrlSizesCutIn(40, 1001), kWalk, UpToCut(40, 1001, 4)},
    {"MoviOfSizeFour", VideoPcm, StartSizesNoIdx1(), kWalk},
    {"SizesFromAnUpdate", VideoPcm, UpdatedSizesNoIdx1(10), kWalk},
    {"HugeMoviSizeRiffEndsInAChunk", VideoPcm, HugeMoviCutIn(30, 17), kWalk, UpToCut(30, 17, 4)},
    {"StopsAtTheFirstNonChunk", VideoPcm, StartSizesGarbageAt(20), kWalk, UpToCut(20, 0, 4)},
    {"AudioOnly", EightByteChunks, StartSizesNoIdx1(), kWalk},
    // An index after the chunks lists them; when it cannot be used, the
    // recovery walk does.
    {"Idx1AfterTheChunks", VideoPcm, StartSizesIdx1Kept(), kIdx1},
    {"Idx1AfterTheChunksRejected", VideoPcm, StartSizesIdx1Rejected(), kWalk},
};

INSTANTIATE_TEST_SUITE_P(Interrupted, DamagedFiles, ::testing::ValuesIn(kInterrupted),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailingCase {
    const char* name;
    Base base;
    Damage damage;
    HRESULT result;
    ErrorCategory category;
    Offset byteOffset;  // where in the file the failure points
};

void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class DamagedFilesThatFail : public ::testing::TestWithParam<FailingCase> {};

TEST_P(DamagedFilesThatFail, FailWithWhatAndWhere) {
    const FailingCase& c = GetParam();
    const BaseFile base = MakeBase(c.base);
    auto opened = OpenFromBytes(Damaged(base, c.damage));
    ASSERT_EQ(opened.result, c.result);
    EXPECT_EQ(opened.stream, nullptr);
    const PlatformError* error = LastPlatformError();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->category, c.category) << Describe(*error);
    EXPECT_EQ(error->byteOffset, c.byteOffset(base)) << Describe(*error);
    EXPECT_FALSE(error->message.empty());
}

constexpr HRESULT kBadFormat = AVIERR_BADFORMAT;
constexpr HRESULT kNoData = AVIERR_NODATA;
constexpr auto kFormat = ErrorCategory::Format;

// Not AVI, no header, no audio.
const FailingCase kFailing[] = {
    {"UnderTwelveBytes", VideoPcm, CutAt(11), kBadFormat, kFormat, Nowhere},
    {"RiffWave", VideoPcm, Overwrite(kRiffFormType, "WAVE"), kBadFormat, kFormat, AtByte(0)},
    {"NoHdrl", VideoPcm, Rename("LIST hdrl", "JUNK"), kBadFormat, kFormat, Nowhere},
    {"AvihShort", VideoPcm, SetSize("avih", 40), kBadFormat, kFormat, AtChunk("avih")},
    {"NoAudsStream", VideoPcm, StreamType(1, "txts"), kNoData, kFormat, Nowhere},
    {"StrfUnder14Bytes", VideoPcm, SetSize("strf", 12, 1), kBadFormat, kFormat, AtChunk("strf", 1)},
    {"StrhShortSkipsTheStream", VideoPcm, SetSize("strh", 40, 1), kNoData, kFormat, Nowhere},
    {"CutInsideTheHeaders", VideoPcm, CutAt(0x100), kNoData, kFormat, Nowhere},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedFilesThatFail, ::testing::ValuesIn(kFailing),
                         [](const auto& info) { return std::string(info.param.name); });

// Rule 4: a writer that leaves the pad byte out after odd-sized chunks.
TEST(DamagedFilesByWriters, MissingPadBytesAreFound) {
    RiffBuilder riff;
    const Bytes good =
        BuildAvi(EightBitMonoPcm(), {.video = false, .idx1 = false}, {Bytes(1)}).bytes;
    // Headers of the good file, then a movi list without pads.
    const auto movi = FindChunk(good, "LIST movi");
    riff.Raw(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(movi.offset)));
    riff.Open("LIST", "movi");
    Bytes expected;
    for (const auto& chunk : OddSizedChunks()) {
        riff.Chunk("00wb", chunk, false);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    riff.Close();
    Bytes bytes = riff.bytes();
    PutU32(bytes, kRiffSizeField, static_cast<std::uint32_t>(bytes.size() - kChunkHeaderBytes));

    auto opened = OpenFromBytes(bytes);
    ASSERT_EQ(opened.result, AVIERR_OK);
    EXPECT_EQ(ReadWholeTrack(opened.stream.get()), expected);
}

TEST(DamagedFilesByWriters, CbSizeIsCutToTheBytesPresent) {
    const BaseFile base = MakeBase(Mp3);
    const Bytes damaged = Damaged(base, FormatCbSize(200));
    auto opened = OpenFromBytes(damaged);
    ASSERT_EQ(opened.result, AVIERR_OK);
    const Bytes format = FormatOf(opened.stream.get());
    const auto strf = FindChunk(damaged, "strf");
    ASSERT_EQ(format.size(), strf.size);
    EXPECT_EQ(format[kFormatCbSize] | (format[kFormatCbSize + 1] << 8),
              static_cast<int>(strf.size - kFormatExBytes));
}

}  // namespace
}  // namespace vexlo::test
