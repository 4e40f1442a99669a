/*
 * Checks the arguments of the C-style AVI calls and passes the work on: opening and making streams
 * goes to factories in the vexlo namespace, the other stream calls to the stream object itself.
 * The calls that hand out a stream null the caller's pointer before their remaining checks, so a
 * refused request leaves no stale pointer behind. Refusals go through Fail, whose result becomes
 * the call's HRESULT. The init count is the only state kept here, and no stream call consults it.
 */
#include "platform/avi/avifile.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/avi/avi_stream.h"
#include "platform/avi/stream_factories.h"
#include "platform/base/platform_error.h"

using vexlo::ErrorCategory;
using vexlo::Fail;

namespace {

std::atomic<int> initCount{0};  // extractions may run side by side on several threads

}  // namespace

void AVIFileInit() { ++initCount; }

void AVIFileExit() {
    if (initCount > 0) --initCount;
}

HRESULT AVIStreamOpenFromFileA(PAVISTREAM* stream, LPCSTR path, DWORD streamType, LONG streamIndex,
                               UINT mode, const CLSID* handler) {
    // Must come first, because the next statement writes through the pointer.
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    if (!path) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no file name");
    if (streamType != streamtypeAUDIO || handler != nullptr)
        return Fail(AVIERR_UNSUPPORTED, ErrorCategory::Unsupported,
                    "only audio streams can be opened");
    // Has to precede the cast to an unsigned number below, which would turn -1 into 4294967295.
    if (streamIndex < 0)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal,
                    "negative stream number " + std::to_string(streamIndex));
    // The low two bits hold the access mode, the higher ones the sharing flags. OF_SHARE_DENY_NONE
    // (0x0040) masks to 0 and passes; a mode ending in 1 or 2 is refused.
    if ((mode & 0x3) != OF_READ)
        return Fail(AVIERR_UNSUPPORTED, ErrorCategory::Unsupported,
                    "streams open for reading only");
    // Drops the detail of an earlier failure, so that it is not taken for the outcome of this
    // open.
    vexlo::ClearLastPlatformError();
    return vexlo::OpenAviFileAudioStream(path, stream, static_cast<std::uint32_t>(streamIndex));
}

LONG AVIStreamStart(PAVISTREAM stream) { return stream ? stream->Start() : -1; }

LONG AVIStreamLength(PAVISTREAM stream) { return stream ? stream->Length() : -1; }

HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatBytes) {
    // A null format is not refused here; it goes on to the stream's own ReadFormat.
    if (!stream || !formatBytes)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "format read without stream or size");
    return stream->ReadFormat(position, format, formatBytes);
}

HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG sampleCount, LPVOID buffer,
                      LONG bufferBytes, LONG* bytesRead, LONG* samplesRead) {
    if (!stream) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "read without a stream");
    return stream->Read(start, sampleCount, buffer, bufferBytes, bytesRead, samplesRead);
}

ULONG AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->Release() : 0; }

HRESULT AVIMakeStreamFromClipboard(UINT clipboardFormat, HANDLE block, PAVISTREAM* stream) {
    if (!stream) return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *stream = nullptr;
    if (clipboardFormat != CF_WAVE)
        return Fail(AVIERR_UNSUPPORTED, ErrorCategory::Unsupported,
                    "only WAVE images can be made into streams");
    if (!block) return Fail(AVIERR_BADHANDLE, ErrorCategory::Internal, "no memory block");
    return vexlo::MakeWaveImageStream(static_cast<HGLOBAL>(block), stream);
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* converted, PAVISTREAM source,
                                AVICOMPRESSOPTIONS* options, CLSID* handler) {
    if (!converted)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "no place for the stream");
    *converted = nullptr;
    // The order matters: options is tested before its lpFormat is looked at.
    if (!source || !options || !options->lpFormat || handler != nullptr)
        return Fail(AVIERR_BADPARAM, ErrorCategory::Internal, "incomplete conversion request");
    if (options->fccType != streamtypeAUDIO || options->cbFormat < DWORD{kPcmFormatBytes})
        return Fail(AVIERR_BADFORMAT, ErrorCategory::Unsupported,
                    "conversion needs an audio format of at least 16 bytes");
    // Copies just the first 16 bytes, all that cbFormat is known to cover. WAVEFORMATEX has 18, so
    // copying the whole struct could read past the caller's block.
    WAVEFORMATEX target{};
    std::memcpy(&target, options->lpFormat, kPcmFormatBytes);  // cbSize stays 0
    return vexlo::MakeConvertingStream(source, target, converted);
}
