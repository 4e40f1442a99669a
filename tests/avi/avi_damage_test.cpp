// Damaged and oddly written files, one table: take a good file, change one
// thing, expect this result. Each tolerance rule of avi_tolerance.h has a row.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/avi/avi_container.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// A good file, its audio and where its audio chunks are.
struct BaseFile {
    Bytes bytes;
    Bytes audio;
    std::vector<LocatedChunk> audioChunks;
    std::string audioId;
    std::size_t indxOffset = 0;
    std::vector<std::size_t> standardIndexOffsets;
};

enum class Base {
    FfmpegVideoPcm,        // ffmpeg: mpeg4 video stream 0, 16-bit stereo PCM stream 1, idx1
    FfmpegMp3,             // ffmpeg: MP3 audio only (strf with 12 extra bytes), idx1
    OpenDmlThreeRiffs,     // synthetic: RIFF AVI + 2 AVIX, video + PCM, indx/ix01, idx1 for part 1
    OpenDmlBigFirstChunk,  // synthetic: one RIFF, indx/ix01, a 4000-byte chunk, then 30 tiny ones
    VbrWithEmptyChunks,
    OddChunksNoIndex,  // 8-bit mono PCM, odd-sized chunks, no idx1
    RecListsNoIndex,   // every pair in LIST 'rec ', no idx1
    RecListsWithIndex,
    AudioOnlyEightByteChunks,  // synthetic: 16-bit stereo PCM only, four 8-byte chunks, idx1
};

BaseFile Located(Bytes bytes, const std::string& audioId) {
    BaseFile base;
    base.bytes = std::move(bytes);
    base.audioId = audioId;
    for (const auto& chunk : ListChunks(base.bytes)) {
        if (chunk.id != audioId) continue;
        base.audioChunks.push_back(chunk);
        base.audio.insert(base.audio.end(), base.bytes.begin() + chunk.offset + 8,
                          base.bytes.begin() + chunk.offset + 8 + chunk.size);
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

BaseFile MakeBase(Base which) {
    switch (which) {
        case Base::FfmpegVideoPcm:
            return Located(ReadFileBytes(MakeFixture(
                               "damage-video-pcm.avi",
                               "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                               "-f lavfi -i sine=frequency=440:duration=1 -map 0:v -map 1:a "
                               "-c:v mpeg4 -c:a pcm_s16le -ac 2")),
                           "01wb");
        case Base::FfmpegMp3:
            return Located(ReadFileBytes(MakeFixture(
                               "damage-mp3.avi",
                               "-f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -q:a 4")),
                           "00wb");
        case Base::OpenDmlThreeRiffs: {
            SyntheticLayout layout;
            layout.riffParts = 3;
            layout.openDml = true;
            return FromSynthetic(BuildAvi({}, layout, EqualChunks(12, 64)), "01wb");
        }
        case Base::OpenDmlBigFirstChunk: {
            SyntheticLayout layout;
            layout.openDml = true;
            std::vector<Bytes> chunks = EqualChunks(31, 4);
            chunks[0] = AudioChunkPayload(4000, 99);
            return FromSynthetic(BuildAvi({}, layout, chunks), "01wb");
        }
        case Base::VbrWithEmptyChunks: {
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
        case Base::AudioOnlyEightByteChunks:
            return FromSynthetic(BuildAvi({}, {.video = false}, EqualChunks(4, 8)), "00wb");
        case Base::OddChunksNoIndex:
        case Base::RecListsNoIndex:
        case Base::RecListsWithIndex: {
            SyntheticAudio audio;
            audio.channels = 1;
            audio.bitsPerSample = 8;
            audio.blockAlign = 1;
            audio.sampleSize = 1;
            SyntheticLayout layout;
            layout.idx1 = which == Base::RecListsWithIndex;
            layout.recLists = which != Base::OddChunksNoIndex;
            return FromSynthetic(BuildAvi(audio, layout,
                                          {AudioChunkPayload(33, 1), AudioChunkPayload(45, 2),
                                           AudioChunkPayload(21, 3), AudioChunkPayload(8, 4)}),
                                 "01wb");
        }
    }
    throw std::logic_error("unknown base file");
}

// ---- Damage ----------------------------------------------------------------

using Damage = std::function<void(const BaseFile&, Bytes&)>;

std::size_t SizeField(const LocatedChunk& chunk) { return chunk.offset + 4; }

Damage SetSize(std::string id, std::uint32_t size, int nth = 0) {
    return [=](const BaseFile&, Bytes& b) { PutU32(b, SizeField(FindChunk(b, id, nth)), size); };
}

Damage Rename(std::string id, const char (&to)[5], int nth = 0) {
    return [=](const BaseFile&, Bytes& b) {
        const auto chunk = FindChunk(b, id, nth);
        std::copy(to, to + 4, b.begin() + static_cast<std::ptrdiff_t>(chunk.offset));
    };
}

Damage Then(Damage first, Damage second) {
    return [=](const BaseFile& base, Bytes& b) {
        first(base, b);
        second(base, b);
    };
}

Damage CutAt(std::function<std::size_t(const BaseFile&)> where) {
    return [=](const BaseFile& base, Bytes& b) { b.resize(where(base)); };
}

// The offset field of idx1 entry `entry` (0-based).
std::size_t Idx1Offset(const Bytes& b, std::size_t entry) {
    return FindChunk(b, "idx1").offset + 8 + 16 * entry + 8;
}

// The first idx1 entry of the audio stream.
std::size_t FirstAudioIdx1Entry(const BaseFile& base, const Bytes& b) {
    const auto idx1 = FindChunk(b, "idx1");
    for (std::size_t i = 0; i < idx1.size / 16; ++i)
        if (std::equal(base.audioId.begin(), base.audioId.end(),
                       b.begin() + idx1.offset + 8 + 16 * i))
            return i;
    throw std::runtime_error("no audio entry in idx1");
}

// The file up to its `movi` list, the RIFF size ending after `hdrl`; then
// `copies` times the 16 bytes `LIST 0 movi 0` (each list "reaches to the
// end", each starts inside the one before); then one audio chunk of 16 KB.
Damage OverlappingMoviLists(int copies) {
    return [=](const BaseFile&, Bytes& b) {
        const auto hdrl = FindChunk(b, "LIST hdrl");
        const auto movi = FindChunk(b, "LIST movi");
        b.resize(movi.offset);
        PutU32(b, 4, static_cast<std::uint32_t>(hdrl.offset + 8 + hdrl.size - 8));
        Payload lists;
        for (int i = 0; i < copies; ++i) lists.Tag("LIST").U32(0).Tag("movi").U32(0);
        RiffBuilder tail;
        tail.Raw(lists).Chunk("00wb", AudioChunkPayload(16 << 10, 7));
        b.insert(b.end(), tail.bytes().begin(), tail.bytes().end());
    };
}

Bytes LastChunkOf16Kb(const BaseFile&) { return AudioChunkPayload(16 << 10, 7); }

// idx1 replaced by `entries` entries that all name the first audio chunk.
Damage Idx1ListsTheFirstChunk(std::size_t entries) {
    return [=](const BaseFile& base, Bytes& b) {
        const auto idx1 = FindChunk(b, "idx1");
        const auto movi = FindChunk(b, "LIST movi");
        const auto& first = base.audioChunks.front();
        b.resize(idx1.offset);
        Payload index;
        for (std::size_t i = 0; i < entries; ++i)
            index.Tag("00wb")
                .U32(0x10)
                .U32(static_cast<std::uint32_t>(first.offset - movi.offset - 8))
                .U32(first.size);
        RiffBuilder tail;
        tail.Chunk("idx1", index);
        b.insert(b.end(), tail.bytes().begin(), tail.bytes().end());
        PutU32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    };
}

// Audio entry `entry` of idx1 (0-based among the audio stream's) gets the
// offset of audio entry `from`.
Damage Idx1AudioEntryPointsAt(std::size_t entry, std::function<std::uint32_t(std::uint32_t)> offset,
                              std::size_t from) {
    return [=](const BaseFile& base, Bytes& b) {
        const auto idx1 = FindChunk(b, "idx1");
        std::vector<std::size_t> audio;
        for (std::size_t i = 0; i < idx1.size / 16; ++i)
            if (std::equal(base.audioId.begin(), base.audioId.end(),
                           b.begin() + idx1.offset + 8 + 16 * i))
                audio.push_back(i);
        PutU32(b, Idx1Offset(b, audio.at(entry)), offset(GetU32(b, Idx1Offset(b, audio.at(from)))));
    };
}

std::size_t InsideAudioChunk(const BaseFile& base, std::size_t chunk, std::size_t bytesInto);

// A recording whose writer was stopped before it fixed the sizes: no idx1,
// the RIFF size ending at `riffEnd`, the movi size `moviSize`, the file cut at
// `cut` (offsets in the good file).
using Where = std::function<std::size_t(const BaseFile&, const Bytes&)>;
Damage Interrupted(Where riffEnd, std::uint32_t moviSize, Where cut) {
    return [=](const BaseFile& base, Bytes& b) {
        const std::size_t riffEndAt = riffEnd(base, b);
        const std::size_t cutAt = cut(base, b);
        PutU32(b, 4, static_cast<std::uint32_t>(riffEndAt - 8));
        PutU32(b, SizeField(FindChunk(b, "LIST movi")), moviSize);
        b.resize(cutAt);
    };
}

std::size_t EndOfHdrl(const BaseFile&, const Bytes& b) {
    const auto hdrl = FindChunk(b, "LIST hdrl");
    return hdrl.offset + 8 + hdrl.size;
}
std::size_t EndOfEmptyMovi(const BaseFile&, const Bytes& b) {
    return FindChunk(b, "LIST movi").offset + 12;
}
std::size_t AtIdx1(const BaseFile&, const Bytes& b) { return FindChunk(b, "idx1").offset; }
Where AfterAudioChunk(std::size_t chunk) {
    return [=](const BaseFile& base, const Bytes&) {
        const auto& c = base.audioChunks[chunk];
        return c.offset + 8 + c.size + (c.size & 1);
    };
}
Where InAudioChunk(std::size_t chunk, std::size_t bytesInto) {
    return [=](const BaseFile& base, const Bytes&) {
        return InsideAudioChunk(base, chunk, bytesInto);
    };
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
            audio.insert(audio.end(), base.bytes.begin() + c.offset + 8,
                         base.bytes.begin() + c.offset + 8 + c.size);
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

std::size_t InsideAudioChunk(const BaseFile& base, std::size_t chunk, std::size_t bytesInto) {
    return base.audioChunks[chunk].offset + 8 + bytesInto;
}

struct DamageCase {
    const char* name;
    Base base;
    Damage damage;
    HRESULT result;
    Expect audio;  // when the open succeeds
    std::optional<ChunkListSource> source;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

class DamagedFiles : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFiles, GiveTheAudioThatIsThereOrFailCleanly) {
    const DamageCase& c = GetParam();
    const BaseFile base = MakeBase(c.base);
    Bytes damaged = base.bytes;
    if (c.damage) c.damage(base, damaged);

    // However a file is made, the open and the whole read end quickly, and
    // the track never holds more bytes than the file.
    const auto began = std::chrono::steady_clock::now();
    auto opened = OpenFromBytes(damaged);
    ASSERT_EQ(opened.result, c.result);
    if (c.result != AVIERR_OK) {
        EXPECT_EQ(opened.stream, nullptr);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_FALSE(LastPlatformError()->message.empty());
        return;
    }
    const Bytes audio = ReadWholeTrack(opened.stream.get());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    EXPECT_LE(audio.size(), damaged.size());
    EXPECT_EQ(audio, c.audio(base));
    if (c.source) {
        std::vector<std::byte> copy(damaged.size());
        std::memcpy(copy.data(), damaged.data(), damaged.size());
        MemoryByteSource source(std::move(copy));
        const auto track = ParseAviAudioTrack(source);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->chunkSource, *c.source);
    }
}

constexpr auto kWalk = ChunkListSource::MoviWalk;
constexpr auto kIdx1 = ChunkListSource::LegacyIndex;
constexpr auto kOpenDml = ChunkListSource::OpenDmlIndex;

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFiles,
    ::testing::Values(
        // Not AVI, no header, no audio.
        DamageCase{"UnderTwelveBytes",
                   Base::FfmpegVideoPcm,
                   CutAt([](auto&) { return 11; }),
                   AVIERR_BADFORMAT,
                   nullptr,
                   {}},
        DamageCase{"RiffWave",
                   Base::FfmpegVideoPcm,
                   [](auto&, Bytes& b) { std::copy_n("WAVE", 4, b.begin() + 8); },
                   AVIERR_BADFORMAT,
                   nullptr,
                   {}},
        DamageCase{"NoHdrl",
                   Base::FfmpegVideoPcm,
                   Rename("LIST hdrl", "JUNK"),
                   AVIERR_BADFORMAT,
                   nullptr,
                   {}},
        DamageCase{
            "AvihShort", Base::FfmpegVideoPcm, SetSize("avih", 40), AVIERR_BADFORMAT, nullptr, {}},
        DamageCase{"NoAudsStream",
                   Base::FfmpegVideoPcm,
                   [](auto&, Bytes& b) {
                       std::copy_n("txts", 4, b.begin() + FindChunk(b, "strh", 1).offset + 8);
                   },
                   AVIERR_NODATA,
                   nullptr,
                   {}},
        DamageCase{"StrfUnder14Bytes",
                   Base::FfmpegVideoPcm,
                   SetSize("strf", 12, 1),
                   AVIERR_BADFORMAT,
                   nullptr,
                   {}},
        DamageCase{"StrhShortSkipsTheStream",
                   Base::FfmpegVideoPcm,
                   SetSize("strh", 40, 1),
                   AVIERR_NODATA,
                   nullptr,
                   {}},
        DamageCase{"CutInsideTheHeaders",
                   Base::FfmpegVideoPcm,
                   CutAt([](auto&) { return 0x100; }),
                   AVIERR_NODATA,
                   nullptr,
                   {}},
        // Rule 1: container sizes.
        DamageCase{"RiffSizeAllOnes", Base::FfmpegVideoPcm, SetSize("RIFF", 0xFFFFFFFF), AVIERR_OK,
                   AllAudio, kIdx1},
        DamageCase{"RiffSizeZero", Base::FfmpegVideoPcm, SetSize("RIFF", 0), AVIERR_OK, AllAudio,
                   kIdx1},
        DamageCase{"MoviSizeZero", Base::FfmpegVideoPcm, SetSize("LIST movi", 0), AVIERR_OK,
                   AllAudio, kWalk},
        DamageCase{"MoviSizeAllOnesNoIndex", Base::FfmpegVideoPcm, SetSize("LIST movi", 0xFFFFFFFF),
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"AvixSizeZero", Base::OpenDmlThreeRiffs, SetSize("RIFF", 0, 1), AVIERR_OK,
                   AllAudio, kOpenDml},
        DamageCase{"AviSizeZeroBeforeAvix", Base::OpenDmlThreeRiffs,
                   Then(Rename("indx", "JUNK"), SetSize("RIFF", 0)), AVIERR_OK, AllAudio, kWalk},
        // Rule 2: children past their parent; cut-off files.
        DamageCase{"StrlPastHdrl", Base::FfmpegVideoPcm, SetSize("LIST strl", 0x7FFFFFF0, 1),
                   AVIERR_OK, AllAudio, kIdx1},
        DamageCase{"LastChunkPastMovi", Base::FfmpegVideoPcm,
                   [](const BaseFile& base, Bytes& b) {
                       PutU32(b, SizeField(base.audioChunks.back()), 0x10000);
                   },
                   AVIERR_OK, AllBut(43), kWalk},
        DamageCase{"CutMidChunk", Base::FfmpegVideoPcm,
                   CutAt([](const BaseFile& base) { return InsideAudioChunk(base, 9, 1001); }),
                   AVIERR_OK, UpToCut(9, 1001, 4), kWalk},
        DamageCase{"CutInAvixMovi", Base::OpenDmlThreeRiffs,
                   CutAt([](const BaseFile& base) { return InsideAudioChunk(base, 10, 17); }),
                   AVIERR_OK, UpToCut(10, 17, 4), kWalk},
        // Rule 3: chunks after a RIFF size that ended too early.
        DamageCase{"RiffEndsAfterHdrl", Base::FfmpegVideoPcm,
                   [](auto&, Bytes& b) {
                       const auto hdrl = FindChunk(b, "LIST hdrl");
                       PutU32(b, 4, static_cast<std::uint32_t>(hdrl.offset + 8 + hdrl.size - 8));
                   },
                   AVIERR_OK, AllAudio, kIdx1},
        // Rules 4 and 5: missing pads, garbage, odd sizes.
        DamageCase{"OddChunksPadded", Base::OddChunksNoIndex, nullptr, AVIERR_OK, AllAudio, kWalk},
        DamageCase{"ChunkSizeAllOnesNoIndex", Base::FfmpegVideoPcm,
                   Then(Rename("idx1", "JUNK"),
                        [](const BaseFile& base, Bytes& b) {
                            PutU32(b, SizeField(base.audioChunks[4]), 0xFFFFFFFF);
                        }),
                   AVIERR_OK, AllBut(4), kWalk},
        DamageCase{"GarbageBetweenChunks", Base::FfmpegVideoPcm,
                   Then(Rename("idx1", "JUNK"),
                        [](const BaseFile& base, Bytes& b) {
                            // Overwrite the header of the video chunk before audio chunk 5.
                            std::size_t video = 0;
                            for (const auto& chunk : ListChunks(b))
                                if (chunk.id == "00dc" && chunk.offset < base.audioChunks[5].offset)
                                    video = chunk.offset;
                            ASSERT_GT(video, 0u);
                            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(video), 12, 0xEE);
                        }),
                   AVIERR_OK, AllAudio, kWalk},
        // Rule 7: cbSize past the bytes present (delivered cut; the audio is unchanged).
        DamageCase{"CbSizeTooLarge", Base::FfmpegMp3,
                   [](auto&, Bytes& b) { PutU16(b, FindChunk(b, "strf").offset + 8 + 16, 200); },
                   AVIERR_OK, AllAudio, kIdx1},
        // Rules 9 to 12: indexes.
        DamageCase{"OpenDmlAsWritten", Base::OpenDmlThreeRiffs, nullptr, AVIERR_OK, AllAudio,
                   kOpenDml},
        DamageCase{"SuperIndexPointsToItself", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       PutU32(b, base.indxOffset + 8 + 24 + 16,
                              static_cast<std::uint32_t>(base.indxOffset));
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{
            "SuperIndexEntryCountHuge", Base::OpenDmlThreeRiffs,
            [](const BaseFile& base, Bytes& b) { PutU32(b, base.indxOffset + 8 + 4, 0xFFFFFFFF); },
            AVIERR_OK, AllAudio, kOpenDml},
        DamageCase{"SuperIndexNestedTooDeep", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       // ix01 of part 2 becomes an index of indexes listing part 3's.
                       const std::size_t ix = base.standardIndexOffsets[1];
                       b[ix + 8 + 3] = 0;     // bIndexType: of indexes
                       PutU16(b, ix + 8, 4);  // wLongsPerEntry
                       PutU32(b, ix + 8 + 4, 1);
                       PutU32(b, ix + 8 + 24,
                              static_cast<std::uint32_t>(base.standardIndexOffsets[2]));
                       PutU32(b, ix + 8 + 28, 0);
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"StandardIndexBasePastEnd", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       PutU32(b, base.standardIndexOffsets[2] + 8 + 12,
                              static_cast<std::uint32_t>(b.size()));
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"StandardIndexOfAnotherStream", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       std::copy_n("00dc", 4, b.begin() + base.standardIndexOffsets[0] + 8 + 8);
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"StandardIndexEntryPastEnd", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       PutU32(b, base.standardIndexOffsets[1] + 8 + 24, 0x7FFFFFF0);
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"StandardIndexListsOneChunkManyTimes", Base::OpenDmlBigFirstChunk,
                   [](const BaseFile& base, Bytes& b) {
                       // Every entry is a copy of the first: each points to a real chunk.
                       const std::size_t entries = base.standardIndexOffsets[0] + 8 + 24;
                       for (std::size_t i = 1; i < base.audioChunks.size(); ++i) {
                           PutU32(b, entries + 8 * i, GetU32(b, entries));
                           PutU32(b, entries + 8 * i + 4, GetU32(b, entries + 4));
                       }
                   },
                   AVIERR_OK, AllAudio, kIdx1},
        DamageCase{"Idx1EntryPastEnd", Base::FfmpegVideoPcm,
                   [](const BaseFile& base, Bytes& b) {
                       PutU32(b, Idx1Offset(b, FirstAudioIdx1Entry(base, b)), 0x7FFFFFF0);
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"Idx1PointsToVideo", Base::FfmpegVideoPcm,
                   [](const BaseFile& base, Bytes& b) {
                       // The last entry (an audio one) gets the first entry's offset.
                       const auto idx1 = FindChunk(b, "idx1");
                       const std::size_t last = idx1.size / 16 - 1;
                       ASSERT_TRUE(std::equal(base.audioId.begin(), base.audioId.end(),
                                              b.begin() + idx1.offset + 8 + 16 * last));
                       PutU32(b, Idx1Offset(b, last), GetU32(b, Idx1Offset(b, 0)));
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"Idx1AbsoluteOffsets", Base::FfmpegVideoPcm,
                   [](auto&, Bytes& b) {
                       const auto idx1 = FindChunk(b, "idx1");
                       const auto moviBase =
                           static_cast<std::uint32_t>(FindChunk(b, "LIST movi").offset + 8);
                       for (std::size_t i = 0; i < idx1.size / 16; ++i)
                           PutU32(b, Idx1Offset(b, i), GetU32(b, Idx1Offset(b, i)) + moviBase);
                   },
                   AVIERR_OK, AllAudio, kIdx1},
        DamageCase{"Idx1StrayIds", Base::FfmpegVideoPcm,
                   [](auto&, Bytes& b) {
                       // Other streams' entries are ignored, whatever they hold.
                       const auto idx1 = FindChunk(b, "idx1");
                       const char* strays[] = {"77wb", "x?\x01z", "02wb"};
                       int changed = 0;
                       for (std::size_t i = 0; i < idx1.size / 16 && changed < 3; ++i) {
                           const auto at =
                               b.begin() + static_cast<std::ptrdiff_t>(idx1.offset + 8 + 16 * i);
                           if (std::equal(at, at + 4, "00dc"))
                               std::copy_n(strays[changed++], 4, at);
                       }
                   },
                   AVIERR_OK, AllAudio, kIdx1},
        DamageCase{"Idx1InMultiRiffFileIsNotUsed", Base::OpenDmlThreeRiffs, Rename("indx", "JUNK"),
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"RecListsWalked", Base::RecListsNoIndex, nullptr, AVIERR_OK, AllAudio, kWalk},
        DamageCase{"RecListsIndexed", Base::RecListsWithIndex, nullptr, AVIERR_OK, AllAudio, kIdx1},
        DamageCase{"ZeroSizeChunksAreSamples", Base::VbrWithEmptyChunks, nullptr, AVIERR_OK,
                   AllAudio, kIdx1},
        // Hostile files: no byte range is taken twice, walks and indexes only
        // move forward.
        DamageCase{"OverlappingMoviLists", Base::AudioOnlyEightByteChunks,
                   OverlappingMoviLists(20000), AVIERR_OK, LastChunkOf16Kb, kWalk},
        DamageCase{"Idx1ListsOneChunkAMillionTimes", Base::AudioOnlyEightByteChunks,
                   Idx1ListsTheFirstChunk(1000000), AVIERR_OK, AllAudio, kWalk},
        DamageCase{"Idx1EntriesGoBackwards", Base::FfmpegVideoPcm,
                   Then(Idx1AudioEntryPointsAt(
                            20, [](std::uint32_t o) { return o; }, 3),
                        Idx1AudioEntryPointsAt(
                            3, [](std::uint32_t o) { return o; }, 4)),
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"Idx1EntryInsideThePreviousChunk", Base::FfmpegVideoPcm,
                   Idx1AudioEntryPointsAt(
                       21, [](std::uint32_t o) { return o + 16; }, 20),
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"SuperIndexPartsOutOfOrder", Base::OpenDmlThreeRiffs,
                   [](const BaseFile& base, Bytes& b) {
                       const std::size_t entries = base.indxOffset + 8 + 24;
                       for (std::size_t field = 0; field < 16; field += 4) {
                           const std::uint32_t first = GetU32(b, entries + field);
                           PutU32(b, entries + field, GetU32(b, entries + 16 + field));
                           PutU32(b, entries + 16 + field, first);
                       }
                   },
                   AVIERR_OK, AllAudio, kWalk},
        // Rule 15: interrupted recordings, the chunks after the sizes' end.
        DamageCase{"InterruptedRiffCoversHdrlOnly", Base::FfmpegVideoPcm,
                   Interrupted(EndOfHdrl, 4, InAudioChunk(40, 1001)), AVIERR_OK,
                   UpToCut(40, 1001, 4), kWalk},
        DamageCase{"InterruptedMoviOfSizeFour", Base::FfmpegVideoPcm,
                   Interrupted(EndOfEmptyMovi, 4, AtIdx1), AVIERR_OK, AllAudio, kWalk},
        DamageCase{"InterruptedSizesFromAnUpdate", Base::FfmpegVideoPcm,
                   [](const BaseFile& base, Bytes& b) {
                       const std::size_t update = AfterAudioChunk(10)(base, b);
                       const std::size_t movi = FindChunk(b, "LIST movi").offset;
                       Interrupted([=](auto&, auto&) { return update; },
                                   static_cast<std::uint32_t>(update - movi - 8), AtIdx1)(base, b);
                   },
                   AVIERR_OK, AllAudio, kWalk},
        DamageCase{"InterruptedHugeMoviSizeRiffEndsInAChunk", Base::FfmpegVideoPcm,
                   Interrupted(InAudioChunk(5, 333), 0xFFFFEFF8, InAudioChunk(30, 17)), AVIERR_OK,
                   UpToCut(30, 17, 4), kWalk},
        DamageCase{"InterruptedRecoveryStopsAtTheFirstNonChunk", Base::FfmpegVideoPcm,
                   Then(Interrupted(EndOfEmptyMovi, 4, AtIdx1),
                        [](const BaseFile& base, Bytes& b) {
                            std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(
                                                        base.audioChunks[20].offset),
                                        8, 0xEE);
                        }),
                   AVIERR_OK, UpToCut(20, 0, 4), kWalk},
        DamageCase{"InterruptedAudioOnly", Base::AudioOnlyEightByteChunks,
                   Interrupted(EndOfEmptyMovi, 4, AtIdx1), AVIERR_OK, AllAudio, kWalk}),
    [](const auto& info) { return std::string(info.param.name); });

// Rule 4: a writer that leaves the pad byte out after odd-sized chunks.
TEST(DamagedFilesByWriters, MissingPadBytesAreFound) {
    SyntheticAudio audio;
    audio.channels = 1;
    audio.bitsPerSample = 8;
    audio.blockAlign = 1;
    audio.sampleSize = 1;
    RiffBuilder riff;
    const Bytes good = BuildAvi(audio, {.video = false, .idx1 = false}, {Bytes(1)}).bytes;
    // Headers of the good file, then a movi list without pads.
    const auto movi = FindChunk(good, "LIST movi");
    riff.Raw(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(movi.offset)));
    riff.Open("LIST", "movi");
    const auto chunks = std::vector<Bytes>{AudioChunkPayload(33, 1), AudioChunkPayload(45, 2),
                                           AudioChunkPayload(21, 3), AudioChunkPayload(8, 4)};
    Bytes expected;
    for (const auto& chunk : chunks) {
        riff.Chunk("00wb", chunk, false);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    riff.Close();
    Bytes bytes = riff.bytes();
    PutU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));

    auto opened = OpenFromBytes(bytes);
    ASSERT_EQ(opened.result, AVIERR_OK);
    EXPECT_EQ(ReadWholeTrack(opened.stream.get()), expected);
}

TEST(DamagedFilesByWriters, CbSizeIsCutToTheBytesPresent) {
    const BaseFile base = MakeBase(Base::FfmpegMp3);
    Bytes damaged = base.bytes;
    const auto strf = FindChunk(damaged, "strf");
    PutU16(damaged, strf.offset + 8 + 16, 200);
    auto opened = OpenFromBytes(damaged);
    ASSERT_EQ(opened.result, AVIERR_OK);
    const Bytes format = FormatOf(opened.stream.get());
    ASSERT_EQ(format.size(), strf.size);
    EXPECT_EQ(format[16] | (format[17] << 8), static_cast<int>(strf.size) - 18);
}

}  // namespace
}  // namespace vexlo::test
