// The one read contract of every stream the AVI file services hand out, run
// as one table against each kind: the audio stream of a real AVI file (read
// from disk through AVIStreamOpenFromFileA), a stream made from a WAVE image,
// and a converting stream. Each kind comes with samples and without: a
// stream of no samples must read like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/avi/avi_stream.h"
#include "platform/avi/avifile.h"
#include "platform/base/platform_error.h"
#include "tests/codec/wave_image.h"
#include "tests/support/ffmpeg_fixtures.h"
#include "tests/support/riff_builder.h"

namespace vexlo::test {
namespace {

// Every stream here delivers 16-bit stereo PCM at 8000 Hz: 4-byte samples.
constexpr LONG kSampleBytes = 4;
constexpr LONG kSamples = 10;
constexpr LONG kTrackBytes = kSamples * kSampleBytes;
constexpr std::uint32_t kAviStart = 5;  // the AVI file's first sample number

Bytes TrackBytes(LONG samples) {
    Bytes bytes(static_cast<std::size_t>(samples * kSampleBytes));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// An audio-only AVI file whose track is `track`, cut into chunks of 4, 16 and
// the rest bytes (samples straddle no chunk, reads straddle several), with
// no idx1: the chunks are found by walking movi.
Bytes AviFile(const Bytes& track) {
    RiffBuilder riff;
    riff.Open("RIFF", "AVI ");
    riff.Open("LIST", "hdrl");
    riff.Chunk("avih", Payload().U32(40000).Zeros(20).U32(1).Zeros(28));
    riff.Open("LIST", "strl");
    riff.Chunk("strh", Payload()
                           .Tag("auds")
                           .U32(1)
                           .Zeros(8)
                           .U32(0)          // initial frames
                           .U32(1)          // scale
                           .U32(8000)       // rate
                           .U32(kAviStart)  // start
                           .U32(static_cast<std::uint32_t>(track.size() / kSampleBytes))
                           .U32(0)           // suggested buffer size
                           .U32(0xFFFFFFFF)  // quality
                           .U32(kSampleBytes)
                           .Zeros(8));
    riff.Chunk("strf", FormatRecord(1, 2, 8000, kSampleBytes, 16, {}, /*withCbSize=*/false));
    riff.Close().Close();
    riff.Open("LIST", "movi");
    std::size_t at = 0;
    for (const std::size_t piece : {std::size_t{4}, std::size_t{16}, track.size()}) {
        const std::size_t take = std::min(piece, track.size() - at);
        if (take == 0) break;
        riff.Chunk("00wb", Bytes(track.begin() + static_cast<std::ptrdiff_t>(at),
                                 track.begin() + static_cast<std::ptrdiff_t>(at + take)));
        at += take;
    }
    riff.Close().Close();
    return riff.bytes();
}

enum class Kind { AviFile, Image, Converting };

struct StreamCase {
    Kind kind;
    bool empty;
};

std::string KindName(const StreamCase& c) {
    const char* names[] = {"AviFile", "Image", "Converting"};
    return std::string(c.empty ? "Empty" : "") + names[static_cast<int>(c.kind)];
}

void PrintTo(const StreamCase& c, std::ostream* out) { *out << KindName(c); }

// The stream of one kind, and the track it delivers.
struct MadeStream {
    StreamHandle stream;
    Bytes track;
};

MadeStream MakeStream(const StreamCase& c) {
    MadeStream made;
    made.track = TrackBytes(c.empty ? 0 : kSamples);
    if (c.kind == Kind::AviFile) {
        TempDir dir;  // the stream keeps its file open; the name may go
        const auto path = dir / "track.avi";
        WriteFileBytes(path, AviFile(made.track));
        PAVISTREAM stream = nullptr;
        const HRESULT result = AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeAUDIO, 0,
                                                      OF_SHARE_DENY_NONE, nullptr);
        EXPECT_EQ(result, AVIERR_OK) << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
        made.stream.reset(result == AVIERR_OK ? stream : nullptr);
        return made;
    }
    StreamHandle image = StreamFromImage(
        WaveImage(FormatRecord(1, 2, 8000, kSampleBytes, 16, {}, false), made.track));
    EXPECT_TRUE(image);
    if (c.kind == Kind::Image || !image) {
        made.stream = std::move(image);
        return made;
    }
    HRESULT result = AVIERR_OK;
    made.stream = ConvertingStream(image.get(), 2, 8000, 16, &result);
    EXPECT_EQ(result, AVIERR_OK) << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
    return made;  // the converting stream keeps its own reference to the image
}

constexpr LONG kNoBuffer = -100;  // a size query: null buffer, buffer size 0
constexpr LONG kAll = -200;       // in expectations: every sample from `start` to the end

struct ReadCase {
    const char* name;
    bool needsSamples;  // rows that say something only of a stream with samples
    LONG fromEnd;       // 0: start counts from Start(); 1: from Start() + Length()
    LONG offset;        // added to that
    LONG sampleCount;
    LONG bufferBytes;  // kNoBuffer: a size query
    HRESULT result;
    LONG samples;  // delivered on success; kAll: to the end
};

constexpr HRESULT kOk = AVIERR_OK;
constexpr HRESULT kBad = AVIERR_BADPARAM;

const ReadCase kReadCases[] = {
    // The engine's own reads: from Start(), Length() samples or to the end.
    {"WholeQuery", false, 0, 0, AVIREADMAX, kNoBuffer, kOk, kAll},
    {"WholeRead", false, 0, 0, kSamples, kTrackBytes, kOk, kAll},
    // At the end: nothing, and success, whatever is asked and offered.
    {"AtTheEndToTheEnd", false, 1, 0, AVIREADMAX, kNoBuffer, kOk, 0},
    {"AtTheEndZero", false, 1, 0, 0, kNoBuffer, kOk, 0},
    {"AtTheEndSome", false, 1, 0, 5, 64, kOk, 0},
    {"AtTheEndBufferTooSmall", false, 1, 0, 1, 1, kOk, 0},
    // Outside the stream, and arguments no read can mean.
    {"PastTheEnd", false, 1, 1, 1, kNoBuffer, kBad, 0},
    {"FarPastTheEnd", false, 1, 1000, AVIREADMAX, 64, kBad, 0},
    {"BeforeTheStart", false, 0, -1, 1, kNoBuffer, kBad, 0},
    {"NegativeCount", false, 0, 0, -2, kNoBuffer, kBad, 0},
    {"NegativeBufferSize", false, 0, 0, 1, -1, kBad, 0},
    {"ZeroCount", false, 0, 0, 0, 64, kOk, 0},
    // Inside a stream with samples.
    {"CountCutAtTheEnd", true, 1, -3, 100, kNoBuffer, kOk, 3},
    {"ToTheEndFromInside", true, 0, 4, AVIREADMAX, 64, kOk, kAll},
    {"BufferTakesWholeSamplesOnly", true, 0, 1, AVIREADMAX, 2 * kSampleBytes + 3, kOk, 2},
    {"BufferTooSmall", true, 0, 0, 1, kSampleBytes - 1, AVIERR_BUFFERTOOSMALL, 0},
    {"LastSample", true, 1, -1, 1, kSampleBytes, kOk, 1},
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class StreamReads : public ::testing::TestWithParam<std::tuple<StreamCase, ReadCase>> {};

TEST_P(StreamReads, FollowTheContract) {
    const auto& [streamCase, c] = GetParam();
    MadeStream made = MakeStream(streamCase);
    ASSERT_TRUE(made.stream);
    IAVIStream* stream = made.stream.get();
    const LONG first = AVIStreamStart(stream);
    const LONG length = AVIStreamLength(stream);
    ASSERT_EQ(first, streamCase.kind == Kind::AviFile ? static_cast<LONG>(kAviStart) : 0);
    ASSERT_EQ(length, static_cast<LONG>(made.track.size()) / kSampleBytes);

    const LONG start = first + c.fromEnd * length + c.offset;
    // One byte more than offered, to see that nothing is written past it.
    const bool withBuffer = c.bufferBytes != kNoBuffer;
    Bytes buffer(static_cast<std::size_t>(std::max<LONG>(c.bufferBytes, 0)) + 1, 0xEE);
    LONG bytesRead = -7;
    LONG samplesRead = -7;
    const HRESULT result =
        AVIStreamRead(stream, start, c.sampleCount, withBuffer ? buffer.data() : nullptr,
                      withBuffer ? c.bufferBytes : 0, &bytesRead, &samplesRead);
    ASSERT_EQ(result, c.result) << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
    const LONG samples = c.samples == kAll ? first + length - start : c.samples;
    EXPECT_EQ(samplesRead, result == AVIERR_OK ? samples : 0);
    EXPECT_EQ(bytesRead, result == AVIERR_OK ? samples * kSampleBytes : 0);
    if (result != AVIERR_OK) {
        ASSERT_NE(LastPlatformError(), nullptr);
        EXPECT_FALSE(LastPlatformError()->message.empty());
    }
    if (withBuffer && result == AVIERR_OK) {
        const auto from = static_cast<std::ptrdiff_t>((start - first) * kSampleBytes);
        const Bytes expected(made.track.begin() + from, made.track.begin() + from + bytesRead);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + bytesRead), expected);
        EXPECT_TRUE(std::all_of(buffer.begin() + bytesRead, buffer.end(), [](unsigned char b) {
            return b == 0xEE;
        })) << "wrote past what it reports";
    }
}

const StreamCase kStreamCases[] = {
    {Kind::AviFile, false}, {Kind::Image, false}, {Kind::Converting, false},
    {Kind::AviFile, true},  {Kind::Image, true},  {Kind::Converting, true},
};

// Every row against every stream, but the rows about samples inside a stream
// against the empty ones.
std::vector<std::tuple<StreamCase, ReadCase>> AllReads() {
    std::vector<std::tuple<StreamCase, ReadCase>> reads;
    for (const StreamCase& stream : kStreamCases)
        for (const ReadCase& read : kReadCases)
            if (!(read.needsSamples && stream.empty)) reads.emplace_back(stream, read);
    return reads;
}

INSTANTIATE_TEST_SUITE_P(Table, StreamReads, ::testing::ValuesIn(AllReads()), [](const auto& info) {
    return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
});

// ReadFormat: the size alone, a short buffer, a long one, and the arguments
// it refuses.
class StreamFormat : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFormat, ReportsTheSizeAndCopiesAtMostTheBuffer) {
    MadeStream made = MakeStream(GetParam());
    ASSERT_TRUE(made.stream);
    IAVIStream* stream = made.stream.get();
    LONG size = 0;
    ASSERT_EQ(stream->ReadFormat(0, nullptr, &size), AVIERR_OK);
    ASSERT_EQ(size, 16);  // every stream here has a 16-byte PCM format
    const Bytes expected = FormatRecord(1, 2, 8000, kSampleBytes, 16, {}, /*withCbSize=*/false);

    Bytes large(40, 0xEE);
    LONG largeSize = 40;
    ASSERT_EQ(stream->ReadFormat(0, large.data(), &largeSize), AVIERR_OK);
    EXPECT_EQ(largeSize, 16);
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 16), expected);
    EXPECT_EQ(large[16], 0xEE);

    Bytes small(8, 0xEE);
    LONG smallSize = 6;
    ASSERT_EQ(stream->ReadFormat(0, small.data(), &smallSize), AVIERR_OK);
    EXPECT_EQ(smallSize, 6);
    EXPECT_EQ(Bytes(small.begin(), small.begin() + 6),
              Bytes(expected.begin(), expected.begin() + 6));
    EXPECT_EQ(small[6], 0xEE);

    LONG negative = -1;
    EXPECT_EQ(stream->ReadFormat(0, small.data(), &negative), AVIERR_BADPARAM);
    EXPECT_EQ(negative, -1);
    EXPECT_EQ(stream->ReadFormat(0, small.data(), nullptr), AVIERR_BADPARAM);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamFormat, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return KindName(info.param); });

// A stream whose hooks break their own promises, one way per case: the
// checks of Read are the one place that stands between such a stream and the
// caller's buffer.
class FaultyStream final : public IAVIStream {
public:
    enum class Fault { None, MoreThanAsked, MoreBytesThanOffered, DeliveryFails, OutOfMemory };
    explicit FaultyStream(Fault fault) : fault_(fault) {}
    LONG Start() override { return 0; }
    LONG Length() override { return 8; }

private:
    std::span<const std::byte> Format() const override { return {}; }
    std::uint64_t SamplesThatFit(std::uint64_t, std::uint64_t count,
                                 std::uint64_t bufferBytes) const override {
        if (fault_ == Fault::MoreThanAsked) return count + 1;
        return std::min(count, bufferBytes / 2);
    }
    std::uint64_t ByteCount(std::uint64_t, std::uint64_t count) const override {
        return count * (fault_ == Fault::MoreBytesThanOffered ? 3 : 2);
    }
    HRESULT Deliver(std::uint64_t, std::uint64_t count, std::byte* into) override {
        if (fault_ == Fault::OutOfMemory) throw std::bad_alloc();
        std::memset(into, 0x11, static_cast<std::size_t>(count) * 2);
        if (fault_ == Fault::DeliveryFails)
            return Fail(AVIERR_FILEREAD, ErrorCategory::Io, "the bytes went away");
        return AVIERR_OK;
    }
    Fault fault_;
};

TEST(StreamContract, StandsBetweenAFaultyStreamAndTheCaller) {
    using Fault = FaultyStream::Fault;
    struct Case {
        const char* name;
        Fault fault;
        HRESULT result;
    };
    const Case cases[] = {
        {"a sound stream", Fault::None, AVIERR_OK},
        {"fits more samples than asked for", Fault::MoreThanAsked, AVIERR_INTERNAL},
        {"counts more bytes than the buffer holds", Fault::MoreBytesThanOffered, AVIERR_INTERNAL},
        {"a delivery that fails", Fault::DeliveryFails, AVIERR_FILEREAD},
        {"no memory while delivering", Fault::OutOfMemory, AVIERR_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHandle stream(new FaultyStream(c.fault));
        Bytes buffer(9, 0xEE);  // 8 bytes offered, one to see that nothing goes past them
        LONG bytesRead = -7;
        LONG samplesRead = -7;
        ASSERT_EQ(AVIStreamRead(stream.get(), 0, 6, buffer.data(), 8, &bytesRead, &samplesRead),
                  c.result);
        EXPECT_EQ(bytesRead, c.result == AVIERR_OK ? 8 : 0);
        EXPECT_EQ(samplesRead, c.result == AVIERR_OK ? 4 : 0);
        EXPECT_EQ(buffer[8], 0xEE);
        if (c.fault == Fault::MoreThanAsked || c.fault == Fault::MoreBytesThanOffered) {
            EXPECT_EQ(buffer[0], 0xEE) << "delivered although the counts were refused";
        }
        if (c.fault == Fault::OutOfMemory) {
            ASSERT_NE(LastPlatformError(), nullptr);
            EXPECT_EQ(LastPlatformError()->reason, ErrorReason::OutOfMemory);
        }
    }
}

}  // namespace
}  // namespace vexlo::test
