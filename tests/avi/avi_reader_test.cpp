// The AVI reader against ffmpeg on files ffmpeg wrote: the stream delivers
// the same bytes as ffmpeg's own extraction of the audio packets, whole or in
// pieces, and the format exactly as stored.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/avi/avi_container.h"
#include "platform/base/platform_error.h"
#include "tests/avi/avi_test_files.h"
#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// The trailing space lets fragments and options be joined directly. With kVideo first, input 0 is
// the picture and input 1 the tone, which the -map options rely on.
constexpr char kVideo[] = "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 ";
constexpr char kTone[] = "-f lavfi -i sine=frequency=440:duration=2 ";

struct RealFile {
    const char* name;
    std::string arguments;
    // Selects both the strf chunk and the audio chunk id, so it must follow the -map order in the
    // arguments.
    int audioStream;    // its place among the file's streams
    bool variableRate;  // one chunk per sample
};

// gtest accepts only letters, digits and underscores in parameter names, so "ima-adpcm" becomes
// "ima_adpcm".
std::string Name(const RealFile& file) {
    std::string name = file.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// gtest finds this by argument-dependent lookup and shows the name in failures instead of the
// struct's raw bytes.
void PrintTo(const RealFile& file, std::ostream* out) { *out << file.name; }

class RealFiles : public ::testing::TestWithParam<RealFile> {
protected:
    void SetUp() override {
        const RealFile& file = GetParam();
        avi_ = MakeFixture(std::string("avi-") + file.name + ".avi", file.arguments);
        // Stream copy into the data muxer writes the packet payloads back to back, undecoded and
        // without a container. The AVI must be made first, as it is the input here.
        raw_ = ReadFileBytes(
            MakeFixture(std::string("avi-") + file.name + ".packets",
                        "-i " + ShellQuote(avi_.string()) + " -map 0:a -c:a copy -f data"));
        bytes_ = ReadFileBytes(avi_);
        PAVISTREAM stream = nullptr;
        ASSERT_EQ(AVIStreamOpenFromFileA(&stream, avi_.c_str(), streamtypeAUDIO, 0,
                                         OF_SHARE_DENY_NONE, nullptr),
                  AVIERR_OK);
        // From here the handle owns the stream; a failed open has already left SetUp, and gtest
        // then skips the test body.
        stream_.reset(stream);
    }

    // Audio chunks are named by a two-digit stream number and "wb", so stream 1 gives "01wb". The
    // fixed leading zero holds for streams 0 to 9 only.
    std::string AudioChunkId() const { return "0" + std::to_string(GetParam().audioStream) + "wb"; }

    std::filesystem::path avi_;
    Bytes raw_;
    Bytes bytes_;
    StreamHandle stream_;
};

TEST_P(RealFiles, WholeTrackFormatAndLengthMatchTheFile) {
    const auto strf = FindChunk(bytes_, "strf", GetParam().audioStream);
    // The first 8 bytes are the chunk's id and size field; the format follows them.
    const Bytes stored(bytes_.begin() + strf.offset + 8,
                       bytes_.begin() + strf.offset + 8 + strf.size);
    EXPECT_EQ(FormatOf(stream_.get()), stored);

    EXPECT_EQ(ReadWholeTrack(stream_.get()), raw_);
    EXPECT_EQ(AVIStreamStart(stream_.get()), 0);
    // nBlockAlign is the little-endian word at byte 12 of the wave format: 16-bit stereo stores 4,
    // 0, giving 4.
    const LONG blockAlign = stored[12] | (stored[13] << 8);
    // A fixed-rate track is measured in blocks: 352,800 bytes with a block of 4 make 88,200
    // samples. A variable-rate track has one sample per chunk, whatever its bytes.
    const LONG expectedLength = GetParam().variableRate
                                    ? CountChunks(bytes_, AudioChunkId())
                                    : static_cast<LONG>(raw_.size()) / blockAlign;
    EXPECT_EQ(AVIStreamLength(stream_.get()), expectedLength);
}

TEST_P(RealFiles, ReadingInPiecesGivesTheSameBytes) {
    const LONG start = AVIStreamStart(stream_.get());
    const LONG end = start + AVIStreamLength(stream_.get());
    // Uneven sizes make reads start and stop at varied places in the chunks.
    const LONG pieces[] = {1, 7, 2, 333, 64, 4096, 5};
    Bytes joined;
    int turn = 0;
    for (LONG position = start; position < end; ++turn) {
        const LONG ask = pieces[turn % std::size(pieces)];
        LONG byteCount = -1, sampleCount = -1;
        // Without a buffer the call only reports the sizes, which the data read below must then
        // match exactly.
        ASSERT_EQ(AVIStreamRead(stream_.get(), position, ask, nullptr, 0, &byteCount, &sampleCount),
                  AVIERR_OK);
        // The last request may reach past the end: asking for 333 with 20 left must give 20. As
        // this is at least 1 inside the loop, the position always advances.
        ASSERT_EQ(sampleCount, std::min(ask, end - position));
        Bytes piece(static_cast<std::size_t>(byteCount));
        LONG delivered = -1, samples = -1;
        // A buffer of 0 bytes is still a data read: it delivers empty chunks.
        ASSERT_EQ(AVIStreamRead(stream_.get(), position, ask, piece.data(), byteCount, &delivered,
                                &samples),
                  AVIERR_OK);
        ASSERT_EQ(delivered, byteCount);
        ASSERT_EQ(samples, sampleCount);
        joined.insert(joined.end(), piece.begin(), piece.end());
        position += samples;
    }
    EXPECT_EQ(joined, raw_);
}

// Each row's stream number and rate flag must agree with its arguments. ADPCM counts as fixed-rate
// although compressed, because its blocks have a constant size.
INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealFiles,
    ::testing::Values(
        RealFile{"video-then-pcm16",
                 std::string(kVideo) + kTone + "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2",
                 1, false},
        RealFile{"pcm16-then-video",
                 std::string(kVideo) + kTone + "-map 1:a -map 0:v -c:v mpeg4 -c:a pcm_s16le", 0,
                 false},
        RealFile{"audio-only-u8",
                 "-f lavfi -i sine=frequency=300:duration=1.5:sample_rate=22050 -c:a pcm_u8", 0,
                 false},
        RealFile{
            "video-then-mp3-vbr",
            std::string(kVideo) + kTone + "-map 0:v -map 1:a -c:v mpeg4 -c:a libmp3lame -q:a 4", 1,
            true},
        RealFile{"ima-adpcm", std::string(kTone) + "-c:a adpcm_ima_wav", 0, false},
        RealFile{"ac3", std::string(kTone) + "-c:a ac3", 0, true}),
    [](const auto& info) { return Name(info.param); });

TEST(AviFileOpen, MissingFilesAndDirectoriesFailToOpen) {
    TempDir dir;
    const std::filesystem::path paths[] = {dir / "missing.avi", dir.path()};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        // A non-null start value proves that the failed open itself clears the pointer.
        PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
        EXPECT_EQ(AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeAUDIO, 0,
                                         OF_SHARE_DENY_NONE, nullptr),
                  AVIERR_FILEOPEN);
        EXPECT_EQ(stream, nullptr);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Io);
    }
}

TEST(AviFileOpen, AFileThatShrinksAfterOpeningFailsTheReadWithTheOffset) {
    const auto avi = MakeFixture(
        "avi-video-then-pcm16.avi",
        std::string(kVideo) + kTone + "-map 0:v -map 1:a -c:v mpeg4 -c:a pcm_s16le -ac 2");
    TempDir dir;
    const auto copy = dir / "shrinking.avi";
    // The file is cut short below, so work on a copy and leave the fixture whole for the other
    // tests.
    std::filesystem::copy_file(avi, copy);
    PAVISTREAM raw = nullptr;
    ASSERT_EQ(
        AVIStreamOpenFromFileA(&raw, copy.c_str(), streamtypeAUDIO, 0, OF_SHARE_DENY_NONE, nullptr),
        AVIERR_OK);
    StreamHandle stream(raw);
    const auto whole = std::filesystem::file_size(copy);
    const auto half = whole / 2;
    // Shrinking only after the open succeeded makes the read, not the open, meet the missing data.
    std::filesystem::resize_file(copy, half);

    // 1 MiB holds the whole two-second track, about 350 KB, so the buffer size cannot end the read
    // before the cut.
    Bytes buffer(1 << 20);
    LONG delivered = -1;
    EXPECT_EQ(AVIStreamRead(stream.get(), 0, AVIREADMAX, buffer.data(),
                            static_cast<LONG>(buffer.size()), &delivered, nullptr),
              AVIERR_FILEREAD);
    // Nothing counts as delivered, even though the start of the track is still in the file.
    EXPECT_EQ(delivered, 0);
    ASSERT_NE(LastPlatformError(), nullptr);
    EXPECT_EQ(LastPlatformError()->category, ErrorCategory::Io);
    ASSERT_TRUE(LastPlatformError()->byteOffset.has_value());
    // Where the first audio chunk not wholly present begins or is cut.
    EXPECT_GE(*LastPlatformError()->byteOffset, half);
    EXPECT_LT(*LastPlatformError()->byteOffset, whole);
}

}  // namespace
}  // namespace vexlo::test
