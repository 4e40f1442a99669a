#include "conversion_stages.h"

#include <cstring>
#include <utility>

#include "../platform/base/byte_reader.h"
#include "../platform/base/platform_error.h"

namespace vexlo::engine {
namespace {

constexpr WORD kStage1HighBitsThreshold = 12;  // above it a PCM source keeps 16 bits

// Block align and byte rate as the 16-bit and 32-bit fields hold them.
void CompleteTarget(WAVEFORMATEX& format) {
    const std::uint32_t bitsPerBlock =
        std::uint32_t{format.nChannels} * std::uint32_t{format.wBitsPerSample};
    format.nBlockAlign = static_cast<WORD>(bitsPerBlock / 8);
    format.nAvgBytesPerSec = static_cast<DWORD>(std::uint32_t{format.nBlockAlign} * format.nSamplesPerSec);
    format.cbSize = 0;
}

void PutTag(std::byte* at, const char (&tag)[5]) { std::memcpy(at, tag, 4); }

bool StageFailed(const char* what) {
    RecordFailure(what);
    return false;
}

}  // namespace

WAVEFORMATEX Stage1Target(const WAVEFORMATEX& source, std::int32_t channels,
                          std::int32_t samplesPerSec) {
    const auto requestedChannels = static_cast<WORD>(channels);
    const auto requestedRate = static_cast<DWORD>(samplesPerSec);
    WAVEFORMATEX target{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    target.nChannels = requestedChannels > 0 && requestedChannels < source.nChannels
                           ? requestedChannels
                           : source.nChannels;
    target.nSamplesPerSec = requestedRate > 0 && requestedRate < source.nSamplesPerSec
                                ? requestedRate
                                : source.nSamplesPerSec;
    const bool compressed = source.wFormatTag != WAVE_FORMAT_PCM;
    target.wBitsPerSample =
        (compressed || source.wBitsPerSample > kStage1HighBitsThreshold) ? 16 : 8;
    CompleteTarget(target);
    return target;
}

WAVEFORMATEX Stage2Target(std::int32_t channels, std::int32_t bitsPerSample,
                          std::int32_t samplesPerSec) {
    WAVEFORMATEX target{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    target.nChannels = static_cast<WORD>(channels);
    target.nSamplesPerSec = static_cast<DWORD>(samplesPerSec);
    target.wBitsPerSample = static_cast<WORD>(bitsPerSample);
    CompleteTarget(target);
    return target;
}

void WriteWaveImageHeader(std::byte* image, LONG formatBytes, LONG byteCount) {
    const auto f = static_cast<std::uint32_t>(formatBytes);
    const auto n = static_cast<std::uint32_t>(byteCount);
    PutTag(image, "RIFF");
    StoreU32(image + 4, n + f + 20);
    PutTag(image + 8, "WAVE");
    PutTag(image + 12, "fmt ");
    StoreU32(image + 16, f);
    PutTag(image + 20 + f, "data");
    StoreU32(image + 24 + f, n);
}

bool RunConversionStage(ExtractionState& state, int stage) {
    // 1-2. How much audio there is, and how large the format in the image.
    if (!RunSizeQuery(state)) return false;
    if (state.byteCount < 0) return StageFailed("the audio stream reported a negative size");
    LONG formatBytes = stage == 1 ? state.formatSize : kPcmFormatBytes;

    // 3. The image block, locked.
    const std::size_t blockBytes = static_cast<std::size_t>(state.byteCount) +
                                   static_cast<std::size_t>(formatBytes) + kWaveImageOverheadBytes;
    state.imageBlock = GlobalAlloc(GMEM_MOVEABLE, blockBytes);
    if (!state.imageBlock) {
        SetLastPlatformError({ErrorCategory::Memory, std::nullopt, "no memory for the WAVE image"});
        return false;
    }
    auto* image = static_cast<std::byte*>(GlobalLock(state.imageBlock));
    if (!image) return StageFailed("the WAVE image could not be locked");
    state.imageBlockLocked = true;

    // 4. The format at offset 20: the source's own in stage 1, the first
    // stage's target in stage 2.
    if (stage == 1) {
        if (AVIStreamReadFormat(state.currentStream, state.start, image + 20, &formatBytes) !=
            AVIERR_OK)
            return StageFailed("the audio format could not be read");
        if (formatBytes < 0 || formatBytes > state.formatSize)
            return StageFailed("the audio format changed size while it was read");
    } else {
        std::memcpy(image + 20, &state.workingFormat, kPcmFormatBytes);
    }

    // 5. The audio at offset 28 + F.
    if (AVIStreamRead(state.currentStream, state.start, state.sampleCount,
                      image + kWaveImageOverheadBytes + formatBytes, state.byteCount,
                      &state.byteCount, nullptr) != AVIERR_OK)
        return StageFailed("the audio data could not be read");

    // 6-8. The old stream is done; the image is complete.
    AVIStreamRelease(std::exchange(state.currentStream, nullptr));
    WriteWaveImageHeader(image, formatBytes, state.byteCount);
    GlobalUnlock(state.imageBlock);
    state.imageBlockLocked = false;

    // 9-10. A stream of the image; the block is not needed after that.
    if (AVIMakeStreamFromClipboard(CF_WAVE, state.imageBlock, &state.imageStream) != AVIERR_OK) {
        state.imageStream = nullptr;
        return StageFailed("no stream could be made from the WAVE image");
    }
    GlobalFree(std::exchange(state.imageBlock, nullptr));

    // 11-13. The stage's target, and the stream that converts to it.
    state.workingFormat = stage == 1 ? Stage1Target(state.workingFormat, state.request.channels,
                                                    state.request.samplesPerSec)
                                     : Stage2Target(state.request.channels,
                                                    state.request.bitsPerSample,
                                                    state.request.samplesPerSec);
    if (AVIMakeCompressedStream(&state.currentStream, state.imageStream, &state.compressOptions,
                                nullptr) != AVIERR_OK) {
        state.currentStream = nullptr;
        return StageFailed("the audio could not be converted");
    }
    AVIStreamRelease(std::exchange(state.imageStream, nullptr));

    // 14.
    state.start = AVIStreamStart(state.currentStream);
    state.sampleCount = AVIStreamLength(state.currentStream);
    return true;
}

}  // namespace vexlo::engine
