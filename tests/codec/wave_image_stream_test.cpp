// The stream over an in-memory WAVE image: the fixed layout, what one sample
// is for each kind of format, the read contract, and images that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/memory/global_memory.h"
#include "tests/codec/wave_image.h"

namespace vexlo::test {
namespace {

Bytes Ramp(std::size_t byteCount) {
    Bytes bytes(byteCount);
    for (std::size_t i = 0; i < byteCount; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

TEST(WaveImageStream, DeliversFormatAndDataOfPcmImage) {
    const Bytes format = FormatRecord(1, 2, 44100, 4, 16, {}, /*withCbSize=*/false);
    const Bytes data = Ramp(40);
    StreamHandle stream = StreamFromImage(WaveImage(format, data));  // block freed inside
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Start(), 0);
    EXPECT_EQ(stream->Length(), 10);  // 40 bytes of 4-byte frames

    LONG formatBytes = 0;
    ASSERT_EQ(stream->ReadFormat(0, nullptr, &formatBytes), AVIERR_OK);
    EXPECT_EQ(formatBytes, 16);
    Bytes readFormat(16);
    ASSERT_EQ(stream->ReadFormat(0, readFormat.data(), &formatBytes), AVIERR_OK);
    EXPECT_EQ(readFormat, format);

    LONG byteCount = 0;
    LONG sampleCount = 0;
    ASSERT_EQ(stream->Read(0, 10, nullptr, 0, &byteCount, &sampleCount), AVIERR_OK);
    EXPECT_EQ(byteCount, 40);
    EXPECT_EQ(sampleCount, 10);
    EXPECT_EQ(ReadWhole(stream.get()), data);
}

TEST(WaveImageStream, OddFormatSizeHasNoPadByte) {
    // A 20-byte format (cbSize 2, as IMA ADPCM has): "data" at 40, audio at 48.
    const Bytes format = FormatRecord(0x11, 1, 22050, 512, 4, {0xF9, 0x03});
    ASSERT_EQ(format.size(), 20u);
    const Bytes data = Ramp(1024);
    const Bytes image = WaveImage(format, data);
    ASSERT_EQ(std::memcmp(image.data() + 40, "data", 4), 0);
    StreamHandle stream = StreamFromImage(image);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Length(), 2);  // two ADPCM blocks of 512 bytes
    LONG formatBytes = 0;
    ASSERT_EQ(stream->ReadFormat(0, nullptr, &formatBytes), AVIERR_OK);
    EXPECT_EQ(formatBytes, 20);
    EXPECT_EQ(ReadWhole(stream.get()), data);

    // A 25-byte format: odd, and still no pad byte before "data".
    const Bytes oddFormat = FormatRecord(0xFF, 2, 44100, 1, 16, Ramp(7));
    ASSERT_EQ(oddFormat.size(), 25u);
    const Bytes oddImage = WaveImage(oddFormat, Ramp(9));
    ASSERT_EQ(std::memcmp(oddImage.data() + 45, "data", 4), 0);
    StreamHandle odd = StreamFromImage(oddImage);
    ASSERT_TRUE(odd);
    EXPECT_EQ(ReadWhole(odd.get()), Ramp(9));
}

// What one sample of the stream is: nBlockAlign bytes, except for formats
// whose data is a run of variable-sized frames, where it is one byte.
TEST(WaveImageStream, SampleSizeFollowsTheFormat) {
    struct Case {
        const char* name;
        std::uint16_t tag;
        std::uint16_t blockAlign;
        LONG expectedLength;  // for 4608 data bytes
    };
    const Case cases[] = {
        {"PCM 16-bit stereo", 1, 4, 1152},
        {"MS ADPCM", 2, 1024, 4},
        {"GSM 6.10", 0x31, 65, 70},  // 4608 / 65, the partial block is no sample
        {"MP3, block align 1152", 0x55, 1152, 4608},
        {"MPEG layer 2", 0x50, 1254, 4608},
        {"AC-3", 0x2000, 3840, 4608},
        {"DTS", 0x2001, 4096, 4608},
        {"AAC", 0xFF, 4096, 4608},
        {"block align 0", 0x1234, 0, 4608},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHandle stream =
            StreamFromImage(WaveImage(FormatRecord(c.tag, 2, 44100, c.blockAlign, 16), Ramp(4608)));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->Length(), c.expectedLength);
        LONG byteCount = 0;
        ASSERT_EQ(stream->Read(0, AVIREADMAX, nullptr, 0, &byteCount, nullptr), AVIERR_OK);
        const LONG sampleBytes = (c.expectedLength == 4608) ? 1 : c.blockAlign;
        EXPECT_EQ(byteCount, c.expectedLength * sampleBytes);
    }
    // An extensible record's SubFormat decides, not its stored tag.
    StreamHandle extensible = StreamFromImage(WaveImage(
        FormatRecord(0xFFFE, 6, 48000, 12, 16, ExtensibleExtra(16, 0x3F, 1)), Ramp(1200)));
    ASSERT_TRUE(extensible);
    EXPECT_EQ(extensible->Length(), 100);
}

TEST(WaveImageStream, ReadContract) {
    const Bytes data = Ramp(40);
    StreamHandle stream = StreamFromImage(WaveImage(FormatRecord(1, 1, 8000, 2, 16), data));
    ASSERT_TRUE(stream);
    Bytes buffer(64, 0xEE);
    LONG byteCount = -1;
    LONG sampleCount = -1;

    // Whole samples up to the buffer size; the rest is left alone.
    ASSERT_EQ(stream->Read(3, 10, buffer.data(), 7, &byteCount, &sampleCount), AVIERR_OK);
    EXPECT_EQ(byteCount, 6);
    EXPECT_EQ(sampleCount, 3);
    EXPECT_TRUE(std::equal(data.begin() + 6, data.begin() + 12, buffer.begin()));
    EXPECT_EQ(buffer[6], 0xEE);

    // AVIREADMAX and counts past the end stop at the end.
    ASSERT_EQ(stream->Read(15, AVIREADMAX, nullptr, 0, &byteCount, &sampleCount), AVIERR_OK);
    EXPECT_EQ(sampleCount, 5);
    ASSERT_EQ(stream->Read(15, 1000, buffer.data(), 64, &byteCount, &sampleCount), AVIERR_OK);
    EXPECT_EQ(byteCount, 10);
    ASSERT_EQ(stream->Read(20, 1, buffer.data(), 64, &byteCount, &sampleCount), AVIERR_OK);
    EXPECT_EQ(sampleCount, 0);

    EXPECT_EQ(stream->Read(0, 1, buffer.data(), 1, &byteCount, &sampleCount),
              AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(stream->Read(21, 1, nullptr, 0, &byteCount, &sampleCount), AVIERR_BADPARAM);
    EXPECT_EQ(stream->Read(-1, 1, nullptr, 0, &byteCount, &sampleCount), AVIERR_BADPARAM);
    EXPECT_EQ(stream->Read(0, -5, nullptr, 0, &byteCount, &sampleCount), AVIERR_BADPARAM);

    // A format buffer smaller than the format takes what fits.
    LONG formatBytes = 4;
    Bytes format(4);
    ASSERT_EQ(stream->ReadFormat(0, format.data(), &formatBytes), AVIERR_OK);
    EXPECT_EQ(formatBytes, 4);
    EXPECT_EQ(format, (Bytes{1, 0, 1, 0}));
}

TEST(WaveImageStream, KeepsTheBlocksBytesWithoutCopying) {
    const Bytes data = Ramp(400);
    HGLOBAL block = GlobalBlockWith(WaveImage(FormatRecord(1, 1, 8000, 1, 8), data));
    PAVISTREAM raw = nullptr;
    ASSERT_EQ(AVIMakeStreamFromClipboard(CF_WAVE, block, &raw), AVIERR_OK);
    StreamHandle stream(raw);
    EXPECT_EQ(GlobalStorage(block).use_count(), 3);  // the block, the stream, this expression
    GlobalFree(block);
    EXPECT_EQ(ReadWhole(stream.get()), data);
}

// A good image with one field overwritten at a named offset.
struct BadImageCase {
    const char* name;
    std::size_t offset;
    Bytes bytes;
    std::size_t truncateTo = 0;  // 0: keep the whole image
};

TEST(WaveImageStream, RejectsBadImages) {
    // Good image: 16-byte PCM format, "data" at 36, 40 data bytes at 44.
    const Bytes good = WaveImage(FormatRecord(1, 2, 44100, 4, 16, {}, false), Ramp(40));
    ASSERT_TRUE(StreamFromImage(good));
    const BadImageCase cases[] = {
        {"not RIFF", 0, {'R', 'I', 'F', 'X'}},
        {"not WAVE", 8, {'A', 'V', 'I', ' '}},
        {"no fmt chunk first", 12, {'d', 'a', 't', 'a'}},
        {"format size past the block", 16, {0x00, 0x01, 0x00, 0x00}},
        {"format size 2^32-1", 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"format shorter than 14 bytes", 16, {12, 0, 0, 0}},
        {"no data chunk after the format", 36, {'L', 'I', 'S', 'T'}},
        {"byte count past the block", 40, {41, 0, 0, 0}},
        {"byte count 2^32-1", 40, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"block ends in the data header", 0, {'R'}, 40},
        {"block ends in the RIFF header", 0, {'R'}, 8},
        {"empty block", 0, {}, 0},
    };
    for (const BadImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        if (c.truncateTo > 0 || c.bytes.empty()) image.resize(c.truncateTo);
        else std::memcpy(image.data() + c.offset, c.bytes.data(), c.bytes.size());
        HRESULT result = AVIERR_OK;
        EXPECT_FALSE(StreamFromImage(image, &result));
        EXPECT_NE(result, AVIERR_OK);
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_NE(Describe(*LastPlatformError()).find("WAVE image"), std::string::npos)
            << Describe(*LastPlatformError());
    }
    // An extensible record too short to hold its GUID.
    HRESULT result = AVIERR_OK;
    EXPECT_FALSE(StreamFromImage(
        WaveImage(FormatRecord(0xFFFE, 2, 44100, 4, 16, Ramp(10)), Ramp(40)), &result));
    EXPECT_EQ(result, AVIERR_BADFORMAT);
    // An image need not be the whole block: the engine's block may be larger.
    Bytes padded = good;
    padded.resize(good.size() + 100, 0xAB);
    StreamHandle stream = StreamFromImage(padded);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Length(), 10);
}

TEST(WaveImageStream, RefusesOtherClipboardFormatsAndNullBlocks) {
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIMakeStreamFromClipboard(CF_WAVE, nullptr, &stream), AVIERR_BADHANDLE);
    EXPECT_EQ(stream, nullptr);
    HGLOBAL block = GlobalBlockWith(WaveImage(FormatRecord(1, 1, 8000, 1, 8), Ramp(4)));
    EXPECT_NE(AVIMakeStreamFromClipboard(2, block, &stream), AVIERR_OK);
    GlobalFree(block);
}

}  // namespace
}  // namespace vexlo::test
