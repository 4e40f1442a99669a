#include "engine/extract_wave.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "engine/conversion_stages.h"
#include "engine/extraction_state.h"
#include "engine/wave_file_writer.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/file/same_file.h"

namespace vexlo::engine {
namespace {

thread_local std::uint64_t writtenFrames = 0;

std::string ShortFormatText() {
    return "the audio format is shorter than " + std::to_string(kPcmFormatBytes) + " bytes";
}

// The steps of one extraction, in the order the AVI file services expect
// them. Every failure abandons the call at once.
bool Extract(ExtractionState& state, std::int32_t audioTrackIndex) {
    // The source, then the stages that take it to the request.
    if (!OpenSourceStream(state, audioTrackIndex) || !BuildStageChain(state, nullptr)) return false;

    // The final read, in one piece.
    std::free(std::exchange(state.formatBlock, nullptr));
    if (!RunSizeQuery(state)) return false;
    if (state.byteCount < 0) return Abandon(state, "the audio stream reported a negative size");
    // A zero-byte track is no allocation failure: ask for one byte so that
    // malloc's answer for zero does not matter.
    state.sampleBuffer =
        std::malloc(state.byteCount > 0 ? static_cast<std::size_t>(state.byteCount) : 1);
    if (!state.sampleBuffer)
        return Abandon(state, {ErrorCategory::Memory, std::nullopt, "no memory for the audio track",
                               ErrorReason::OutOfMemory});
    if (AVIStreamRead(state.currentStream, state.start, state.sampleCount, state.sampleBuffer,
                      state.byteCount, &state.byteCount, nullptr) != AVIERR_OK)
        return Abandon(state, "the audio data could not be read");

    // The streams and services are done before the output is opened.
    AVIStreamRelease(std::exchange(state.currentStream, nullptr));
    AVIFileExit();
    state.aviServicesOpen = false;

    // The output file. It must never take the place of the input.
    if (file::IsSameFile(state.request.aviPath.c_str(), state.request.wavePath.c_str())) {
        ShowOutputOpenFailedBox();
        return Abandon(state, {ErrorCategory::Io, std::nullopt, "the output file is the input file",
                               ErrorReason::OutputIsInput});
    }
    if (state.takenAsIs) MendPcmBlockFields(state.workingFormat);
    if (!WriteWaveFile(state.request.wavePath.c_str(), state.workingFormat, state.byteCount,
                       state.sampleBuffer))
        return Abandon(state, "the WAVE file could not be written");

    // Written: the audio is no longer needed.
    std::free(std::exchange(state.sampleBuffer, nullptr));
    writtenFrames = static_cast<std::uint64_t>(state.byteCount) /
                    std::max<std::uint64_t>(state.workingFormat.nBlockAlign, 1);
    return true;
}

void PrepareCompressOptions(ExtractionState& state) {
    std::memset(&state.compressOptions, 0, sizeof state.compressOptions);
    state.compressOptions.fccType = streamtypeAUDIO;
    state.compressOptions.lpFormat = &state.workingFormat;
    state.compressOptions.cbFormat = kPcmFormatBytes;
}

}  // namespace

std::uint64_t WrittenFrames() { return writtenFrames; }

void ReleaseAll(ExtractionState& state) {
    if (state.currentStream) AVIStreamRelease(std::exchange(state.currentStream, nullptr));
    if (state.imageStream) AVIStreamRelease(std::exchange(state.imageStream, nullptr));
    if (state.imageBlock) {
        if (state.imageBlockLocked) GlobalUnlock(state.imageBlock);
        GlobalFree(std::exchange(state.imageBlock, nullptr));
        state.imageBlockLocked = false;
    }
    std::free(std::exchange(state.formatBlock, nullptr));
    std::free(std::exchange(state.sampleBuffer, nullptr));
    if (state.aviServicesOpen) {
        AVIFileExit();
        state.aviServicesOpen = false;
    }
}

bool OpenSourceStream(ExtractionState& state, std::int32_t audioTrackIndex) {
    // The options record, then the services.
    PrepareCompressOptions(state);
    AVIFileInit();
    state.aviServicesOpen = true;

    // The audio stream (the first, unless another track was asked for), to
    // read while nobody is locked out of the file.
    if (AVIStreamOpenFromFileA(&state.currentStream, state.request.aviPath.c_str(), streamtypeAUDIO,
                               audioTrackIndex, OF_SHARE_DENY_NONE, nullptr) != AVIERR_OK) {
        state.currentStream = nullptr;
        ShowAviOpenFailedBox();
        return Abandon(state, "no audio stream could be opened");
    }

    // Where the stream starts and how long it is.
    state.start = AVIStreamStart(state.currentStream);
    state.sampleCount = AVIStreamLength(state.currentStream);

    // The source's format, in full; its first 16 bytes are the working format.
    if (AVIStreamReadFormat(state.currentStream, state.start, nullptr, &state.formatSize) !=
        AVIERR_OK)
        return Abandon(state, "the audio format could not be read");
    if (state.formatSize < kPcmFormatBytes) return Abandon(state, ShortFormatText());
    state.formatBlock = std::malloc(static_cast<std::size_t>(state.formatSize));
    if (!state.formatBlock)
        return Abandon(state, {ErrorCategory::Memory, std::nullopt,
                               "no memory for the audio format", ErrorReason::OutOfMemory});
    if (AVIStreamReadFormat(state.currentStream, state.start, state.formatBlock,
                            &state.formatSize) != AVIERR_OK)
        return Abandon(state, "the audio format could not be read");
    if (state.formatSize < kPcmFormatBytes) return Abandon(state, ShortFormatText());
    std::memcpy(&state.workingFormat, state.formatBlock, kPcmFormatBytes);
    state.workingFormat.cbSize = 0;
    return true;
}

void ShowAviOpenFailedBox() {
    MessageBoxA(nullptr, "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。", kErrorCaption,
                MB_OK);
}

bool Abandon(ExtractionState& state, std::string message) {
    if (!LastPlatformError())
        SetLastPlatformError(
            PlatformError{ErrorCategory::Internal, std::nullopt, std::move(message)});
    ReleaseAll(state);
    return false;
}

bool Abandon(ExtractionState& state, PlatformError error) {
    SetLastPlatformError(std::move(error));
    ReleaseAll(state);
    return false;
}

bool RunSizeQuery(ExtractionState& state) {
    LONG bytes = 0;
    LONG samples = state.sampleCount;
    if (AVIStreamRead(state.currentStream, state.start, state.sampleCount, nullptr, 0, &bytes,
                      &samples) == AVIERR_OK) {
        state.byteCount = bytes;
        state.sampleCount = samples;
        return true;
    }
    // The stream cannot tell: assume whole blocks, and let the read decide.
    ClearLastPlatformError();
    state.sampleCount = samples;
    const std::int64_t fallback =
        std::int64_t{state.workingFormat.nBlockAlign} * std::int64_t{state.sampleCount};
    if (fallback < 0 || fallback > std::numeric_limits<LONG>::max())
        return Abandon(state,
                       {ErrorCategory::Unsupported, std::nullopt,
                        "the audio track is too large for a WAVE file", ErrorReason::ResultTooLarge,
                        std::numeric_limits<LONG>::max() /
                            std::max<std::int64_t>(state.workingFormat.nAvgBytesPerSec, 1)});
    state.byteCount = static_cast<LONG>(fallback);
    return true;
}

}  // namespace vexlo::engine

int ExtractWave(std::string aviPath, std::string wavePath, std::int32_t waveBufferSize,
                std::int32_t channels, std::int32_t bitsPerSample, std::int32_t samplesPerSec) {
    return ExtractWaveTrack(
        vexlo::ExtractRequest{std::move(aviPath), std::move(wavePath), waveBufferSize, channels,
                              bitsPerSample, samplesPerSec},
        0);
}

int ExtractWaveTrack(vexlo::ExtractRequest request, std::int32_t audioTrackIndex) {
    vexlo::engine::ExtractionState state;
    state.request = std::move(request);
    vexlo::ClearLastPlatformError();
    (void)vexlo::TakePlatformWarnings();  // only this extraction's are of interest
    vexlo::engine::writtenFrames = 0;
    return vexlo::engine::Extract(state, audioTrackIndex) ? 1 : 0;
}
