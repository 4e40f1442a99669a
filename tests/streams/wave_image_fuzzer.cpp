// libFuzzer target for the conversion services as a conversion stage meets
// them: a WAVE image in a movable block through AVIMakeStreamFromClipboard,
// then AVIMakeCompressedStream to a target, then the stage's reads. The
// input's first 16 bytes are the target (the WAVEFORMATEX fields up to
// wBitsPerSample, as the engine hands them over); the rest is the image.
// Where the image's packets begin, which a stage-1 image's block keeps beside
// its bytes (a Vorbis track's), follows the image's data chunk as a chunk
// "pkts" of 32-bit packet lengths; the image stream never sees those bytes.
// What the stream contract promises is trapped: a read never delivers more
// than asked or offered, lengths and byte counts agree, a read at the end
// gives nothing and succeeds, one past it fails. Built when VEXLO_FUZZ is on;
// run by scripts/fuzz-wave-image.sh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/avi/avi_stream.h"
#include "platform/avi/avifile.h"
#include "platform/memory/global_memory.h"

namespace {

// Whole-track reads above this are skipped: a tiny image at 1000 Hz asked
// for at a high rate and many channels converts to gigabytes, rightly.
constexpr LONG kMaxWholeReadBytes = 8 << 20;
constexpr unsigned char kCanary = 0xA5;

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

// One read with a canary byte after the buffer; checks what every read must
// hold and returns its result.
HRESULT CheckedRead(IAVIStream* stream, LONG start, LONG sampleCount,
                    std::vector<unsigned char>& buffer, LONG bufferBytes, LONG& bytesRead,
                    LONG& samplesRead) {
    buffer.assign(static_cast<std::size_t>(bufferBytes) + 1, 0);
    buffer[static_cast<std::size_t>(bufferBytes)] = kCanary;
    bytesRead = samplesRead = -1;
    const HRESULT result = AVIStreamRead(stream, start, sampleCount, buffer.data(), bufferBytes,
                                         &bytesRead, &samplesRead);
    Check(buffer[static_cast<std::size_t>(bufferBytes)] == kCanary);
    if (result != AVIERR_OK) {
        Check(bytesRead == 0 && samplesRead == 0);
        return result;
    }
    Check(bytesRead >= 0 && bytesRead <= bufferBytes && samplesRead >= 0);
    if (sampleCount != AVIREADMAX) Check(samplesRead <= sampleCount);
    return result;
}

// The contract on any stream; `frameBytes` is the size of one sample when
// the format fixes it (the converting stream), else 0.
void Exercise(IAVIStream* stream, LONG frameBytes) {
    const LONG start = AVIStreamStart(stream);
    const LONG length = AVIStreamLength(stream);
    Check(start >= 0 && length >= 0 && length <= std::numeric_limits<LONG>::max() - start);

    LONG formatBytes = -1;
    Check(AVIStreamReadFormat(stream, start, nullptr, &formatBytes) == AVIERR_OK &&
          formatBytes >= 0);
    std::vector<unsigned char> format(
        static_cast<std::size_t>(std::min<LONG>(formatBytes, 1 << 20)) + 1, kCanary);
    LONG asked = static_cast<LONG>(format.size()) - 1;
    Check(AVIStreamReadFormat(stream, start, format.data(), &asked) == AVIERR_OK);
    Check(asked == std::min(formatBytes, static_cast<LONG>(format.size()) - 1));
    Check(format.back() == kCanary);

    // The size query the stages make, and the data read that follows it.
    LONG byteCount = -1;
    LONG sampleCount = -1;
    const HRESULT query =
        AVIStreamRead(stream, start, length, nullptr, 0, &byteCount, &sampleCount);
    if (query != AVIERR_OK) {
        Check(byteCount == 0 && sampleCount == 0);
        return;
    }
    Check(sampleCount == length && byteCount >= 0);
    if (frameBytes > 0) Check(byteCount == static_cast<std::int64_t>(length) * frameBytes);
    LONG toTheEnd = -1;
    LONG samplesToTheEnd = -1;
    Check(AVIStreamRead(stream, start, AVIREADMAX, nullptr, 0, &toTheEnd, &samplesToTheEnd) ==
              AVIERR_OK &&
          toTheEnd == byteCount && samplesToTheEnd == sampleCount);

    std::vector<unsigned char> buffer;
    LONG bytesRead = 0;
    LONG samplesRead = 0;
    // At the end: nothing, and success; past it: a refusal.
    Check(CheckedRead(stream, start + length, AVIREADMAX, buffer, 16, bytesRead, samplesRead) ==
              AVIERR_OK &&
          bytesRead == 0 && samplesRead == 0);
    if (length < std::numeric_limits<LONG>::max() - start)
        Check(CheckedRead(stream, start + length + 1, 1, buffer, 16, bytesRead, samplesRead) ==
              AVIERR_BADPARAM);
    Check(AVIStreamRead(stream, start - 1, 1, nullptr, 0, &bytesRead, &samplesRead) ==
          AVIERR_BADPARAM);

    // Pieces with buffers that rarely fit, from the start, the way a caller
    // that reads in turns would.
    LONG position = start;
    for (int turn = 0; turn < 24 && position < start + length; ++turn) {
        const LONG bufferBytes = (turn * 997 + 1) % 4097;
        const HRESULT result = CheckedRead(stream, position, 1 + turn * 5, buffer, bufferBytes,
                                           bytesRead, samplesRead);
        if (result != AVIERR_OK) break;
        // Inside the stream, a read that succeeds delivers at least one sample.
        Check(samplesRead > 0);
        if (frameBytes > 0) Check(bytesRead == samplesRead * frameBytes);
        position += samplesRead;
        Check(position <= start + length);
    }

    // The whole track in one read, as the engine reads it.
    if (byteCount <= kMaxWholeReadBytes) {
        const HRESULT result =
            CheckedRead(stream, start, sampleCount, buffer, byteCount, bytesRead, samplesRead);
        if (result == AVIERR_OK) Check(bytesRead == byteCount && samplesRead == sampleCount);
    }
}

std::uint32_t U32At(const std::uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Notes the packets of the "pkts" chunk after the image's data, if there is one.
void NotePackets(const std::uint8_t* image, std::size_t imageBytes, const std::uint8_t* copy) {
    if (imageBytes < 20) return;
    const std::uint64_t dataHeader = 20 + std::uint64_t{U32At(image + 16)};
    if (dataHeader + 8 > imageBytes) return;
    const std::uint64_t dataBytes = U32At(image + dataHeader + 4);
    const std::uint64_t trailer = dataHeader + 8 + dataBytes;
    if (trailer + 8 > imageBytes || std::memcmp(image + trailer, "pkts", 4) != 0) return;
    const std::uint64_t lengths =
        std::min<std::uint64_t>(U32At(image + trailer + 4) / 4, (imageBytes - trailer - 8) / 4);
    std::vector<std::uint64_t> begins;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < lengths && at < dataBytes; ++i) {
        begins.push_back(at);
        at += U32At(image + trailer + 8 + 4 * i);
    }
    vexlo::NotePacketBegins(copy + dataHeader + 8, static_cast<std::size_t>(dataBytes), begins);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    WAVEFORMATEX target{};
    std::memcpy(&target, data, 16);
    const std::size_t imageBytes = size - 16;

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, imageBytes);
    if (!block) return 0;
    if (imageBytes > 0) {
        auto* at = static_cast<std::uint8_t*>(GlobalLock(block));
        std::memcpy(at, data + 16, imageBytes);
        NotePackets(data + 16, imageBytes, at);
        GlobalUnlock(block);
    }
    PAVISTREAM image = nullptr;
    const HRESULT made = AVIMakeStreamFromClipboard(CF_WAVE, block, &image);
    // The stream must not need the block: the stages free it at once.
    GlobalFree(block);
    if (made != AVIERR_OK) {
        Check(image == nullptr);
        return 0;
    }
    Check(image != nullptr);
    Exercise(image, 0);

    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeAUDIO;
    options.lpFormat = &target;
    options.cbFormat = 16;
    PAVISTREAM converted = nullptr;
    const HRESULT convertedMade = AVIMakeCompressedStream(&converted, image, &options, nullptr);
    // The stages release the image stream as soon as the converting stream is made.
    AVIStreamRelease(image);
    if (convertedMade != AVIERR_OK) {
        Check(converted == nullptr);
        return 0;
    }
    Check(converted != nullptr);
    WAVEFORMATEX delivered{};
    LONG deliveredBytes = 16;
    Check(AVIStreamReadFormat(converted, 0, &delivered, &deliveredBytes) == AVIERR_OK &&
          deliveredBytes == 16 && std::memcmp(&delivered, &target, 16) == 0);
    Exercise(converted, target.nBlockAlign);
    AVIStreamRelease(converted);
    return 0;
}
