// The stream's read contract on synthetic files whose every byte is known:
// how sample positions map to bytes across chunks, what a size query reports,
// how a buffer limits a read, how the bytes per sample are decided, and what
// a track that travels as packets delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_container.h"
#include "platform/avi/avi_file_info.h"
#include "platform/memory/global_memory.h"
#include "tests/avi/avi_test_files.h"

namespace vexlo::test {
namespace {

// Four chunks of 6, 10, 0 and 16 bytes: 32 bytes, 8 samples of 4 bytes that
// straddle the chunk boundaries. The first sample is number 10.
SyntheticFile FixedSizeFile() {
    SyntheticAudio audio;
    audio.start = 10;
    return BuildAvi(
        audio, {},
        {AudioChunkPayload(6, 1), AudioChunkPayload(10, 2), Bytes{}, AudioChunkPayload(16, 3)});
}

// Variable-rate audio: four chunks of 10, 0, 25 and 7 bytes, one sample each.
SyntheticFile VariableRateFile() {
    SyntheticAudio audio;
    audio.formatTag = 0x55;
    audio.channels = 1;
    audio.blockAlign = 1152;
    audio.bitsPerSample = 0;
    audio.sampleSize = 0;
    audio.scale = 1152;
    audio.rate = 44100;
    return BuildAvi(
        audio, {},
        {AudioChunkPayload(10, 1), Bytes{}, AudioChunkPayload(25, 2), AudioChunkPayload(7, 3)});
}

struct ReadCase {
    const char* name;
    bool variableRate;
    LONG start;
    LONG sampleCount;
    LONG bufferBytes;  // -1: size query (no buffer)
    HRESULT result;
    LONG bytes;
    LONG samples;
    std::size_t firstByte;  // where in the track the delivered bytes begin
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadContract : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadContract, DeliversTheRangeAsAviCountsIt) {
    const ReadCase& c = GetParam();
    const SyntheticFile file = c.variableRate ? VariableRateFile() : FixedSizeFile();
    auto opened = OpenFromBytes(file.bytes);
    ASSERT_EQ(opened.result, AVIERR_OK);
    IAVIStream* stream = opened.stream.get();
    EXPECT_EQ(AVIStreamStart(stream), c.variableRate ? 0 : 10);
    EXPECT_EQ(AVIStreamLength(stream), c.variableRate ? 4 : 8);

    // One byte more than offered, to see that nothing is written past it.
    Bytes buffer(static_cast<std::size_t>(std::max<LONG>(c.bufferBytes, 0)) + 1, 0xEE);
    LONG bytes = -7, samples = -7;
    const HRESULT result =
        AVIStreamRead(stream, c.start, c.sampleCount, c.bufferBytes < 0 ? nullptr : buffer.data(),
                      std::max<LONG>(c.bufferBytes, 0), &bytes, &samples);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(samples, c.samples);
    if (c.bufferBytes > 0 && c.result == AVIERR_OK) {
        const Bytes expected(
            file.audio.begin() + static_cast<std::ptrdiff_t>(c.firstByte),
            file.audio.begin() + static_cast<std::ptrdiff_t>(c.firstByte + c.bytes));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.bytes), expected);
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.bytes)], 0xEE) << "wrote past what it reports";
    }
}

constexpr HRESULT kOk = AVIERR_OK;

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadContract,
    ::testing::Values(ReadCase{"WholeTrack", false, 10, AVIREADMAX, -1, kOk, 32, 8, 0},
                      ReadCase{"PartQuery", false, 11, 3, -1, kOk, 12, 3, 4},
                      ReadCase{"CountCutAtTheEnd", false, 12, 100, -1, kOk, 24, 6, 8},
                      ReadCase{"AtTheEnd", false, 18, 5, -1, kOk, 0, 0, 0},
                      ReadCase{"PastTheEnd", false, 30, 5, 64, AVIERR_BADPARAM, 0, 0, 0},
                      ReadCase{"BeforeTheStart", false, 9, 2, -1, AVIERR_BADPARAM, 0, 0, 0},
                      ReadCase{"NegativeCount", false, 10, -5, -1, AVIERR_BADPARAM, 0, 0, 0},
                      ReadCase{"ZeroCount", false, 10, 0, 0, kOk, 0, 0, 0},
                      ReadCase{"StraddlingChunks", false, 11, 5, 20, kOk, 20, 5, 4},
                      ReadCase{"BufferTakesWholeSamplesOnly", false, 10, 8, 10, kOk, 8, 2, 0},
                      ReadCase{"BufferTooSmall", false, 10, 1, 3, AVIERR_BUFFERTOOSMALL, 0, 0, 0},
                      ReadCase{"VbrWholeTrack", true, 0, AVIREADMAX, -1, kOk, 42, 4, 0},
                      ReadCase{"VbrEmptyChunkIsASample", true, 1, 1, -1, kOk, 0, 1, 0},
                      ReadCase{"VbrEmptyChunkFitsNoBuffer", true, 1, 1, 0, kOk, 0, 1, 0},
                      ReadCase{"VbrTwoChunks", true, 2, 2, 32, kOk, 32, 2, 10},
                      ReadCase{"VbrBufferStopsBeforeAChunk", true, 0, 4, 30, kOk, 10, 2, 0},
                      ReadCase{"VbrBufferTooSmall", true, 0, 4, 9, AVIERR_BUFFERTOOSMALL, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFormat, ReportsTheSizeAndCopiesAtMostTheBufferSize) {
    SyntheticAudio audio;
    audio.formatExtra = {1, 2, 3, 4, 5};
    auto opened = OpenFromBytes(BuildAvi(audio, {}, EqualChunks(2, 8)).bytes);
    ASSERT_EQ(opened.result, AVIERR_OK);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(opened.stream.get(), 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 23);
    Bytes format(23, 0);
    LONG shortSize = 16;
    ASSERT_EQ(AVIStreamReadFormat(opened.stream.get(), 0, format.data(), &shortSize), AVIERR_OK);
    EXPECT_EQ(shortSize, 16);
    EXPECT_EQ(format[16], 0) << "copied past the buffer size given";
    LONG largeSize = 100;
    Bytes large(100, 0);
    ASSERT_EQ(AVIStreamReadFormat(opened.stream.get(), 0, large.data(), &largeSize), AVIERR_OK);
    EXPECT_EQ(largeSize, 23);
    EXPECT_EQ(Bytes(large.begin() + 18, large.begin() + 23), audio.formatExtra);
}

struct SampleBytesCase {
    const char* name;
    std::uint16_t formatTag;
    std::uint16_t blockAlign;
    std::uint32_t sampleSize;
    std::uint32_t expectedSampleBytes;  // 0: one chunk per sample
};

void PrintTo(const SampleBytesCase& c, std::ostream* out) { *out << c.name; }

class SampleBytes : public ::testing::TestWithParam<SampleBytesCase> {};

TEST_P(SampleBytes, AreDecidedFromTheFormatAndTheStreamHeader) {
    const SampleBytesCase& c = GetParam();
    SyntheticAudio audio;
    audio.formatTag = c.formatTag;
    audio.blockAlign = c.blockAlign;
    audio.sampleSize = c.sampleSize;
    const auto chunks = EqualChunks(3, 2304);
    const auto file = BuildAvi(audio, {}, chunks);
    MemoryByteSource source(std::vector<std::byte>(
        reinterpret_cast<const std::byte*>(file.bytes.data()),
        reinterpret_cast<const std::byte*>(file.bytes.data()) + file.bytes.size()));
    const auto track = ParseAviAudioTrack(source);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->sampleBytes, c.expectedSampleBytes);

    auto opened = OpenFromBytes(file.bytes);
    ASSERT_EQ(opened.result, AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(opened.stream.get()),
              c.expectedSampleBytes ? 3 * 2304 / static_cast<LONG>(c.expectedSampleBytes) : 3);
    // Whole samples only: a trailing part of a sample is not delivered.
    const std::size_t wholeBytes =
        c.expectedSampleBytes ? file.audio.size() / c.expectedSampleBytes * c.expectedSampleBytes
                              : file.audio.size();
    EXPECT_EQ(
        ReadWholeTrack(opened.stream.get()),
        Bytes(file.audio.begin(), file.audio.begin() + static_cast<std::ptrdiff_t>(wholeBytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SampleBytes,
    ::testing::Values(SampleBytesCase{"Pcm", 1, 4, 4, 4},
                      SampleBytesCase{"PcmBlockAlignWins", 1, 4, 1, 4},
                      SampleBytesCase{"ImaAdpcmBlockAlignWins", 0x11, 1024, 2048, 1024},
                      SampleBytesCase{"Mp3ByteStream", 0x55, 1, 1, 1},
                      SampleBytesCase{"Mp3MisWrittenVbr", 0x55, 1152, 1152, 0},
                      SampleBytesCase{"Mp3HalfRateMisWrittenVbr", 0x55, 576, 576, 0},
                      SampleBytesCase{"AacMisWrittenVbr", 0xFF, 1024, 1024, 0},
                      SampleBytesCase{"Ac3Vbr", 0x2000, 3840, 0, 0},
                      SampleBytesCase{"Ac3WithSampleSizeOfABlock", 0x2000, 3840, 3840, 0},
                      SampleBytesCase{"Mp3OddSampleSize", 0x55, 1, 1000, 0},
                      SampleBytesCase{"UnknownTagKeepsTheHeader", 0x1234, 5, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The chunks' bytes end to end.
Bytes Joined(const std::vector<Bytes>& chunks) {
    Bytes joined;
    for (const Bytes& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return joined;
}

// Vorbis, as FFmpeg's AVI writer stores it (tag 0x566F) or in an extensible
// record, whose SubFormat decides; with the sample size it should have (0)
// or one it should not.
SyntheticAudio VorbisAudio(bool extensible, std::uint32_t sampleSize) {
    SyntheticAudio audio;
    audio.formatTag = extensible ? 0xFFFE : 0x566F;
    audio.bitsPerSample = 16;
    audio.blockAlign = 4;
    audio.sampleSize = sampleSize;
    audio.scale = 64;
    audio.rate = 44100;
    if (extensible) {
        const Bytes standardGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        audio.formatExtra = Payload().U16(16).U32(3).U16(0x566F).Add(standardGuidTail);
    }
    return audio;
}

// Every chunk is one sample, empty ones included, whatever dwSampleSize
// says; the bytes are the chunks' own, in every read and in the listing, and
// the stream says where each packet begins: from its byte-addressed reads,
// and beside the bytes that a read delivers into a locked global block
// (what a stage's WAVE image is made from), wherever the read starts.
TEST(PacketTrack, DeliversTheChunksAndSaysWhereEachPacketBegins) {
    const std::vector<Bytes> chunks = {AudioChunkPayload(10, 1), Bytes{}, AudioChunkPayload(25, 2),
                                       AudioChunkPayload(7, 3), AudioChunkPayload(300, 4)};
    const Bytes expected = Joined(chunks);
    const std::vector<std::uint64_t> begins = {0, 10, 35, 42};
    const std::pair<bool, std::uint32_t> formats[] = {{false, 0}, {false, 4}, {true, 1}};
    for (const auto& [extensible, sampleSize] : formats) {
        SCOPED_TRACE(std::string(extensible ? "extensible" : "0x566F") + ", dwSampleSize " +
                     std::to_string(sampleSize));
        const SyntheticFile file = BuildAvi(VorbisAudio(extensible, sampleSize), {}, chunks);
        auto opened = OpenFromBytes(file.bytes);
        ASSERT_EQ(opened.result, AVIERR_OK);
        IAVIStream* stream = opened.stream.get();
        EXPECT_EQ(AVIStreamLength(stream), 5);
        EXPECT_EQ(ReadWholeTrack(stream), expected);

        Bytes buffer(400, 0xEE);
        LONG bytes = -1, samples = -1;
        ASSERT_EQ(AVIStreamRead(stream, 1, 1, buffer.data(), 400, &bytes, &samples), AVIERR_OK);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(samples, 1);
        // Chunks 2 and 3 start at byte 10; a buffer short of the second
        // takes the first alone, and one short of the first none.
        ASSERT_EQ(AVIStreamRead(stream, 2, 2, buffer.data(), 31, &bytes, &samples), AVIERR_OK);
        EXPECT_EQ(bytes, 25);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 25),
                  Bytes(expected.begin() + 10, expected.begin() + 35));
        EXPECT_EQ(AVIStreamRead(stream, 2, 1, buffer.data(), 24, &bytes, &samples),
                  AVIERR_BUFFERTOOSMALL);

        AudioBytes* audio = AudioBytesOf(stream);
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(audio->AudioByteCount(), expected.size());
        EXPECT_EQ(
            std::vector<std::uint64_t>(audio->PacketBegins().begin(), audio->PacketBegins().end()),
            begins);
        Bytes got(expected.size());
        ASSERT_EQ(audio->ReadAudioBytes(0, std::as_writable_bytes(std::span(got))), AVIERR_OK);
        EXPECT_EQ(got, expected);

        // Into a block: the whole track after a header of 7 bytes, then
        // chunks 2 to 4 read again over the same place.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 7 + expected.size());
        auto* locked = static_cast<unsigned char*>(GlobalLock(block));
        ASSERT_EQ(AVIStreamRead(stream, 0, AVIREADMAX, locked + 7,
                                static_cast<LONG>(expected.size()), &bytes, &samples),
                  AVIERR_OK);
        EXPECT_EQ(PacketBeginsIn(block, 7, expected.size()), begins);
        ASSERT_EQ(AVIStreamRead(stream, 3, 2, locked + 7 + 35, 307, &bytes, &samples), AVIERR_OK);
        EXPECT_EQ(PacketBeginsIn(block, 7, expected.size()), begins);
        EXPECT_EQ(PacketBeginsIn(block, 7 + 35, 7), std::vector<std::uint64_t>{0});
        GlobalUnlock(block);
        // Bytes read into memory no locked block holds are no block's.
        ASSERT_EQ(AVIStreamRead(stream, 0, AVIREADMAX, buffer.data(), 400, &bytes, &samples),
                  AVIERR_OK);
        GlobalFree(block);

        MemoryByteSource source(std::vector<std::byte>(
            reinterpret_cast<const std::byte*>(file.bytes.data()),
            reinterpret_cast<const std::byte*>(file.bytes.data()) + file.bytes.size()));
        const auto inspection = InspectAviSource(source);
        ASSERT_TRUE(inspection.info);
        EXPECT_EQ(inspection.info->audioTracks.at(0).byteCount, expected.size());
        EXPECT_EQ(inspection.info->audioTracks.at(0).lengthSamples, 5u);
    }
}

// A hostile Vorbis track: tens of thousands of one-byte packets (two values
// taking turns, so that no run of equal packets is spared by the decoder)
// behind a header that says the film lasts a second. Each packet adds at
// least 32 samples, so a film of a few seconds cannot hold them all: those
// beyond what it can are left out, with a note. Where any declared length
// allows them (the audio's own, counted in packets; a video stream's), or
// where the file declares none, every packet is kept.
TEST(PacketTrack, KeepsOnlyThePacketsTheFilmsDeclaredLengthAllows) {
    constexpr std::size_t kPackets = 40000;
    std::vector<Bytes> chunks;
    for (std::size_t i = 0; i < kPackets; ++i)
        chunks.push_back(Bytes{static_cast<unsigned char>(i % 2 == 0 ? 0x00 : 0x02)});
    struct Case {
        const char* name;
        bool video;
        std::uint32_t audioScale, audioLength, videoLength;  // video at 25 frames a second
        bool allKept;
    };
    const Case cases[] = {
        {"a second of 64-sample units", false, 64, 689, 0, false},
        {"a second, and a video stream as short", true, 64, 689, 25, false},
        {"a second, and a video stream of twenty minutes", true, 64, 689, 30000, true},
        {"dwLength counts the packets", false, 1, kPackets, 0, true},
        {"no length declared", false, 64, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticAudio audio = VorbisAudio(false, 0);
        audio.scale = c.audioScale;
        SyntheticLayout layout;
        layout.video = c.video;
        layout.idx1 = false;
        SyntheticFile file = BuildAvi(audio, layout, chunks);
        PutU32(file.bytes, FindChunk(file.bytes, "strh", c.video ? 1 : 0).offset + 8 + 32,
               c.audioLength);
        if (c.video)
            PutU32(file.bytes, FindChunk(file.bytes, "strh", 0).offset + 8 + 32, c.videoLength);

        MemoryByteSource source(std::vector<std::byte>(
            reinterpret_cast<const std::byte*>(file.bytes.data()),
            reinterpret_cast<const std::byte*>(file.bytes.data()) + file.bytes.size()));
        auto track = ParseAviAudioTrack(source);
        ASSERT_TRUE(static_cast<bool>(track));
        const auto damage = std::count_if(track->notes.begin(), track->notes.end(), [](auto& n) {
            return n.find("left out as damage") != std::string::npos;
        });
        if (c.allKept) {
            EXPECT_EQ(track->chunks.size(), kPackets);
            EXPECT_EQ(damage, 0);
            continue;
        }
        // 12 s of the shortest blocks at most, and every packet a film of 12 s
        // of the longest could hold.
        EXPECT_LE(track->chunks.size(), 12 * 44100 / 32 + 1u);
        EXPECT_GE(track->chunks.size(), 12 * 44100 / 1024u);
        EXPECT_EQ(damage, 1);

        auto opened = OpenFromBytes(file.bytes);
        ASSERT_EQ(opened.result, AVIERR_OK);
        const Bytes read = ReadWholeTrack(opened.stream.get());
        ASSERT_EQ(read.size(), track->chunks.size());
        EXPECT_EQ(read, Bytes(file.audio.begin(), file.audio.begin() + read.size()));
    }
}

TEST(StreamStart, IsDwStartCutSoThatTheEndFitsInALong) {
    const std::pair<std::uint32_t, LONG> cases[] = {{0, 0},
                                                    {1000, 1000},
                                                    {0x7FFFFFF0, 0x7FFFFFF0},
                                                    {0x7FFFFFFC, 0x7FFFFFFF - 8},
                                                    {0xFFFFFFF0, 0x7FFFFFFF - 8}};
    for (const auto& [dwStart, expected] : cases) {
        SCOPED_TRACE(dwStart);
        SyntheticAudio audio;
        audio.start = dwStart;
        auto opened = OpenFromBytes(BuildAvi(audio, {}, EqualChunks(2, 16)).bytes);
        ASSERT_EQ(opened.result, AVIERR_OK);
        EXPECT_EQ(AVIStreamStart(opened.stream.get()), expected);
        EXPECT_EQ(AVIStreamLength(opened.stream.get()), 8);
        EXPECT_EQ(ReadWholeTrack(opened.stream.get()).size(), 32u);
    }
}

// A file of several GiB of which only the headers are real: the rest reads
// as zeros, so no test ever writes or holds that much.
class SparseSource final : public ByteSource {
public:
    SparseSource(std::uint64_t byteCount, std::map<std::uint64_t, Bytes> pieces)
        : byteCount_(byteCount), pieces_(std::move(pieces)) {}
    std::uint64_t Size() const override { return byteCount_; }
    ReadResult ReadAt(std::uint64_t offset, std::span<std::byte> into) override {
        if (offset >= byteCount_) return {};
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), byteCount_ - offset));
        std::fill_n(into.begin(), count, std::byte{0});
        for (const auto& [at, bytes] : pieces_)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                if (at + i >= offset && at + i < offset + count)
                    into[static_cast<std::size_t>(at + i - offset)] =
                        static_cast<std::byte>(bytes[i]);
        return {count, 0};
    }

private:
    std::uint64_t byteCount_;
    std::map<std::uint64_t, Bytes> pieces_;
};

TEST(OversizedTrack, CountsThatDoNotFitIn32BitsFailTheReadsInsteadOfWrapping) {
    // {bytes per sample, expected Length()}: 4-byte samples fit the sample
    // count but not the byte count; 1-byte samples fit neither.
    constexpr std::uint32_t kChunkBytes = 0x7FFFFFF0;
    const std::pair<std::uint16_t, LONG> cases[] = {{4, static_cast<LONG>(2ull * kChunkBytes / 4)},
                                                    {1, 0x7FFFFFFF}};
    for (const auto& [blockAlign, expectedLength] : cases) {
        SCOPED_TRACE(blockAlign);
        SyntheticAudio audio;
        audio.channels = blockAlign == 4 ? 2 : 1;
        audio.bitsPerSample = blockAlign == 4 ? 16 : 8;
        audio.blockAlign = blockAlign;
        audio.sampleSize = blockAlign;
        SyntheticLayout layout;
        layout.video = false;
        layout.idx1 = false;
        // Headers only: the movi list holds one small chunk that is replaced
        // below by two huge ones.
        Bytes head = BuildAvi(audio, layout, {Bytes(4)}).bytes;
        head.resize(head.size() - 12);  // drop the small chunk
        const auto movi = FindChunk(head, "LIST movi");
        const std::uint64_t first = head.size();
        const std::uint64_t second = first + 8 + kChunkBytes;
        const std::uint64_t fileBytes = second + 8 + kChunkBytes;
        PutU32(head, 4, 0);  // RIFF size 0: up to the file's end
        PutU32(head, movi.offset + 4, 0);
        Bytes chunkHeader = Payload().Tag("00wb").U32(kChunkBytes);
        SparseSource* source =
            new SparseSource(fileBytes, {{0, head}, {first, chunkHeader}, {second, chunkHeader}});
        PAVISTREAM raw = nullptr;
        ASSERT_EQ(OpenAviAudioStreamFromSource(std::unique_ptr<ByteSource>(source), &raw),
                  AVIERR_OK);
        StreamHandle stream(raw);
        EXPECT_EQ(AVIStreamLength(stream.get()), expectedLength);
        LONG bytes = -1, samples = -1;
        EXPECT_EQ(AVIStreamRead(stream.get(), 0, AVIREADMAX, nullptr, 0, &bytes, &samples),
                  AVIERR_BADSIZE);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(samples, 0);
        Bytes small(16);
        EXPECT_EQ(AVIStreamRead(stream.get(), 0, 4, small.data(), 16, &bytes, nullptr),
                  AVIERR_BADSIZE);
    }
}

// A read large enough to be split over several threads delivers the same
// bytes as the track holds, across runs that begin and end inside chunks,
// whether every chunk is one sample or not.
TEST(LargeRead, SplitOverThreadsDeliversTheTrackExactly) {
    SyntheticAudio audio;
    audio.blockAlign = 1;
    audio.bitsPerSample = 8;
    audio.channels = 1;
    audio.sampleSize = 1;
    // 1031 chunks of 65539 bytes: some 67.6 MB, above the threshold for threads.
    const std::vector<Bytes> chunks = EqualChunks(1031, 65539);
    for (const bool packets : {false, true}) {
        SCOPED_TRACE(packets ? "packets" : "bytes");
        const SyntheticFile file = BuildAvi(packets ? VorbisAudio(false, 0) : audio, {}, chunks);
        auto opened = OpenFromBytes(file.bytes);
        ASSERT_EQ(opened.result, AVIERR_OK);
        const Bytes track = ReadWholeTrack(opened.stream.get());
        const Bytes expected = packets ? Joined(chunks) : file.audio;
        ASSERT_EQ(track.size(), expected.size());
        EXPECT_TRUE(track == expected);
    }
}

}  // namespace
}  // namespace vexlo::test
