/*
 * Works out the PCM format each conversion stage aims at and runs a stage by passing the current
 * stream through a RIFF WAVE image in global memory into a converting stream. RunConversionStage
 * takes its input from the state's stream, start, length and working format and replaces all four,
 * so a second stage carries on from the first one's result. Failures go through Abandon, which
 * releases what the state still holds, so each handle is cleared in the state as soon as it is
 * given up.
 */
#include "engine/conversion_stages.h"

#include <cstring>
#include <utility>

#include "platform/base/byte_writer.h"
#include "platform/base/platform_error.h"

namespace vexlo::engine {
namespace {

constexpr WORD kStage1HighBitsThreshold = 12;  // above it a PCM source gets 16 bits

// Block align and byte rate as the 16-bit and 32-bit fields hold them.
void CompleteTarget(WAVEFORMATEX& format) {
    // The 32-bit product cannot overflow, even at 65535 times 65535. Stereo at 16 bits gives 32
    // bits, so a block of 4 bytes, and 176400 bytes per second at 44100 Hz.
    const std::uint32_t bitsPerBlock =
        std::uint32_t{format.nChannels} * std::uint32_t{format.wBitsPerSample};
    format.nBlockAlign = static_cast<WORD>(bitsPerBlock / 8);
    format.nAvgBytesPerSec =
        static_cast<DWORD>(std::uint32_t{format.nBlockAlign} * format.nSamplesPerSec);
    format.cbSize = 0;
}

}  // namespace

WAVEFORMATEX Stage1Target(const WAVEFORMATEX& source, std::int32_t channels,
                          std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    const auto requestedChannels = static_cast<WORD>(channels);
    const auto requestedBits = static_cast<WORD>(bitsPerSample);
    const auto requestedRate = static_cast<DWORD>(samplesPerSec);
    // Tested on the signed value: after the cast a negative rate would look like a very high one
    // and be taken as a request.
    const bool rateAsked = samplesPerSec > 0;
    const bool fewerChannels = requestedChannels > 0 && requestedChannels < source.nChannels;
    const bool lowerRate = rateAsked && requestedRate < source.nSamplesPerSec;
    WAVEFORMATEX target{};
    target.wFormatTag = WAVE_FORMAT_PCM;
    target.nChannels = source.nChannels;
    target.nSamplesPerSec = source.nSamplesPerSec;
    if (source.wFormatTag == WAVE_FORMAT_PCM) {
        // Narrow PCM is only widened or narrowed to whole bytes here.
        const bool wide = source.wBitsPerSample > kStage1HighBitsThreshold;
        target.wBitsPerSample = wide ? 16 : 8;
        // Only reductions are made here. From 6 channels at 44100 Hz, a request for 2 channels at
        // 48000 Hz gives 2 channels still at 44100 Hz, and stage 2 raises the rate.
        if (wide && fewerChannels) target.nChannels = requestedChannels;
        if (wide && lowerRate) target.nSamplesPerSec = requestedRate;
    } else {
        // Unlike wide PCM, a compressed source also follows requests for more channels or a higher
        // rate.
        if (requestedChannels > 0) target.nChannels = requestedChannels;
        if (rateAsked) target.nSamplesPerSec = requestedRate;
        target.wBitsPerSample = requestedBits == 8 ? 8 : 16;
    }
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

bool WriteWaveImageHeader(std::span<std::byte> image, LONG formatBytes, LONG byteCount) {
    // Refused before the casts, which would turn -1 into 4294967295.
    if (formatBytes < 0 || byteCount < 0) return false;
    const auto format = static_cast<std::uint32_t>(formatBytes);
    const auto audio = static_cast<std::uint32_t>(byteCount);
    // The first test keeps the subtraction in the second from wrapping below zero. With 16 format
    // bytes and 1000 of audio, the image needs 1044 bytes and its RIFF size is 1036.
    if (image.size() < ImageAudioOffset(format) || image.size() - ImageAudioOffset(format) < audio)
        return false;
    // The RIFF size counts everything after its own field.
    const auto riffBytes =
        static_cast<std::uint32_t>(ImageAudioOffset(format) + audio - kImageWaveIdOffset);
    ByteWriter writer(image);
    return writer.tagAt(kImageRiffIdOffset, "RIFF") &&
           writer.u32At(kImageRiffSizeOffset, riffBytes) &&
           writer.tagAt(kImageWaveIdOffset, "WAVE") && writer.tagAt(kImageFormatIdOffset, "fmt ") &&
           writer.u32At(kImageFormatSizeOffset, format) &&
           writer.tagAt(ImageDataHeaderOffset(format), "data") &&
           writer.u32At(ImageDataSizeOffset(format), audio);
}

bool RunConversionStage(ExtractionState& state, int stage) {
    // How much audio there is, and how large the format in the image.
    if (!RunSizeQuery(state)) return false;
    if (state.byteCount < 0) return Abandon(state, "the audio stream reported a negative size");
    // A copy, because the format read overwrites it with the size delivered, while formatSize
    // stays as the limit to check against.
    LONG formatBytes = stage == 1 ? state.formatSize : kPcmFormatBytes;

    // The image block, locked.
    const std::size_t blockBytes = static_cast<std::size_t>(state.byteCount) +
                                   static_cast<std::size_t>(formatBytes) + kWaveImageOverheadBytes;
    state.imageBlock = GlobalAlloc(GMEM_MOVEABLE, blockBytes);
    if (!state.imageBlock)
        return Abandon(state, {ErrorCategory::Memory, std::nullopt, "no memory for the WAVE image",
                               ErrorReason::OutOfMemory});
    auto* image = static_cast<std::byte*>(GlobalLock(state.imageBlock));
    if (!image) return Abandon(state, "the WAVE image could not be locked");
    // Tells ReleaseAll to unlock the block before freeing it if a later step fails.
    state.imageBlockLocked = true;

    // The format after the fmt header: the source's own in stage 1, the
    // first stage's target in stage 2.
    if (stage == 1) {
        if (AVIStreamReadFormat(state.currentStream, state.start, image + kImageFormatOffset,
                                &formatBytes) != AVIERR_OK)
            return Abandon(state, "the audio format could not be read");
        // The block was sized for formatSize, so growth is refused. A shorter format is accepted,
        // and the audio then moves up to follow it directly.
        if (formatBytes < 0 || formatBytes > state.formatSize)
            return Abandon(state, "the audio format changed size while it was read");
    } else {
        std::memcpy(image + kImageFormatOffset, &state.workingFormat, kPcmFormatBytes);
    }

    // The audio after the data header.
    if (AVIStreamRead(state.currentStream, state.start, state.sampleCount,
                      image + ImageAudioOffset(static_cast<std::size_t>(formatBytes)),
                      state.byteCount, &state.byteCount, nullptr) != AVIERR_OK)
        return Abandon(state, "the audio data could not be read");

    // The old stream is done; the image is complete.
    AVIStreamRelease(std::exchange(state.currentStream, nullptr));
    // Written only now because both counts are final after the reads. If the audio came up short,
    // the header gives the smaller count and the block's tail stays unused.
    if (!WriteWaveImageHeader({image, blockBytes}, formatBytes, state.byteCount))
        return Abandon(state, "the audio stream delivered more than it announced");
    GlobalUnlock(state.imageBlock);
    state.imageBlockLocked = false;

    // A stream of the image; the block is not needed after that.
    if (AVIMakeStreamFromClipboard(CF_WAVE, state.imageBlock, &state.imageStream) != AVIERR_OK) {
        // Keeps ReleaseAll from releasing whatever the failed call left in the pointer.
        state.imageStream = nullptr;
        return Abandon(state, "no stream could be made from the WAVE image");
    }
    GlobalFree(std::exchange(state.imageBlock, nullptr));

    // The stage's target, and the stream that converts to it.
    state.workingFormat =
        stage == 1 ? Stage1Target(state.workingFormat, state.request.channels,
                                  state.request.bitsPerSample, state.request.samplesPerSec)
                   : Stage2Target(state.request.channels, state.request.bitsPerSample,
                                  state.request.samplesPerSec);
    // The options' lpFormat points at workingFormat (PrepareCompressOptions), so the target must
    // be stored there before this call.
    if (AVIMakeCompressedStream(&state.currentStream, state.imageStream, &state.compressOptions,
                                nullptr) != AVIERR_OK) {
        state.currentStream = nullptr;
        return Abandon(state, "the audio could not be converted");
    }
    AVIStreamRelease(std::exchange(state.imageStream, nullptr));

    // The converted stream is now the current one.
    state.start = AVIStreamStart(state.currentStream);
    // Asked again because a new rate changes the count: one second at 48000 Hz becomes 44100
    // samples at 44100 Hz. The next size query starts from these values.
    state.sampleCount = AVIStreamLength(state.currentStream);
    return true;
}

}  // namespace vexlo::engine
