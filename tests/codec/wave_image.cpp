/*
 * Builds RIFF/WAVE bytes by hand, turns them into streams through the AVI factory functions, and
 * reads streams back whole. A format record goes into an image, the image into a global block and
 * the block into a stream, which can in turn be the source of a converting stream. Format fields
 * are written as given, without checking that they agree, so a test can build contradictory
 * records too. The stream makers return a handle that is null on failure.
 */
#include "tests/codec/wave_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"
#include "platform/memory/global_memory.h"
#include "tests/support/pcm_format.h"

namespace vexlo::test {
namespace {

void PutU16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value));
    bytes.push_back(static_cast<unsigned char>(value >> 8));
}

// Low half first, and PutU16 puts the low byte first, so 44100 is stored as 44 AC 00 00.
void PutU32(Bytes& bytes, std::uint32_t value) {
    PutU16(bytes, static_cast<std::uint16_t>(value));
    PutU16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void PutId(Bytes& bytes, const char* id) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(id[i]));
}

}  // namespace

Bytes FormatRecord(std::uint16_t tag, std::uint16_t channels, std::uint32_t samplesPerSec,
                   std::uint16_t blockAlign, std::uint16_t bitsPerSample, const Bytes& extra,
                   bool withCbSize) {
    Bytes bytes;
    PutU16(bytes, tag);
    PutU16(bytes, channels);
    PutU32(bytes, samplesPerSec);
    PutU32(bytes, samplesPerSec * blockAlign);
    PutU16(bytes, blockAlign);
    PutU16(bytes, bitsPerSample);
    if (withCbSize) {
        PutU16(bytes, static_cast<std::uint16_t>(extra.size()));
        bytes.insert(bytes.end(), extra.begin(), extra.end());
    }
    return bytes;
}

Bytes ExtensibleExtra(std::uint16_t validBits, std::uint32_t channelMask,
                      std::uint16_t subFormatTag) {
    Bytes bytes;
    PutU16(bytes, validBits);
    PutU32(bytes, channelMask);
    PutU16(bytes, subFormatTag);
    // These 14 bytes follow the tag to complete a 16-byte GUID; with the 2 and 4 bytes before it
    // the total is 22.
    const unsigned char tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
    return bytes;
}

Bytes WaveImage(const Bytes& format, const Bytes& data) {
    Bytes image;
    PutId(image, "RIFF");
    // The RIFF size leaves out its own 8-byte header; the 20 are "WAVE" and two 8-byte chunk
    // headers. A 16-byte format with 40 data bytes gives 76 in an image of 84.
    PutU32(image, static_cast<std::uint32_t>(data.size() + format.size() + 20));
    PutId(image, "WAVE");
    PutId(image, "fmt ");
    PutU32(image, static_cast<std::uint32_t>(format.size()));
    image.insert(image.end(), format.begin(), format.end());
    PutId(image, "data");
    PutU32(image, static_cast<std::uint32_t>(data.size()));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

HGLOBAL GlobalBlockWith(const Bytes& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block) return nullptr;
    void* at = GlobalLock(block);
    // memcpy needs valid pointers even for zero bytes, and an empty vector's data() may be null.
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

StreamHandle StreamFromImage(const Bytes& image, HRESULT* result) {
    HGLOBAL block = GlobalBlockWith(image);
    PAVISTREAM stream = nullptr;
    const HRESULT made = AVIMakeStreamFromClipboard(CF_WAVE, block, &stream);
    // Freed on success and failure alike, so later reads depend on the stream keeping the bytes
    // alive itself.
    GlobalFree(block);
    if (result) *result = made;
    return StreamHandle(made == AVIERR_OK ? stream : nullptr);
}

StreamHandle ConvertingStream(IAVIStream* source, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint16_t bitsPerSample,
                              HRESULT* result) {
    WAVEFORMATEX target = PcmFormat(channels, samplesPerSec, bitsPerSample);
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeAUDIO;
    // Points at a local, so the format is valid only until this function returns.
    options.lpFormat = &target;
    options.cbFormat = kPcmFormatBytes;
    PAVISTREAM converted = nullptr;
    const HRESULT made = AVIMakeCompressedStream(&converted, source, &options, nullptr);
    if (result) *result = made;
    return StreamHandle(made == AVIERR_OK ? converted : nullptr);
}

Bytes ReadWhole(IAVIStream* stream) {
    const LONG start = stream->Start();
    const LONG length = stream->Length();
    LONG byteCount = 0;
    LONG sampleCount = 0;
    HRESULT result = stream->Read(start, length, nullptr, 0, &byteCount, &sampleCount);
    // ASSERT macros need a void function, so a failure here is recorded and the function goes on.
    EXPECT_EQ(result, AVIERR_OK);
    EXPECT_EQ(sampleCount, length);
    Bytes bytes(static_cast<std::size_t>(byteCount));
    LONG delivered = 0;
    result = stream->Read(start, length, bytes.data(), byteCount, &delivered, nullptr);
    EXPECT_EQ(result, AVIERR_OK) << (LastPlatformError() ? Describe(*LastPlatformError()) : "");
    EXPECT_EQ(delivered, byteCount);
    if (result != AVIERR_OK) return {};
    return bytes;
}

}  // namespace vexlo::test
