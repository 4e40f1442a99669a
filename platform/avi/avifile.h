// The AVI file services: open the audio stream of an AVI file, read its format
// and samples, make a stream from an in-memory WAVE image and make a stream
// that converts another stream's audio to a PCM format.
//
// Every operation that returns HRESULT returns 0 on success and an AVIERR_
// code on failure; the detail of the failure (what and at which byte of the
// file) is then available from vexlo::LastPlatformError().
#pragma once

#include "platform/base/win_types.h"
#include "platform/memory/global_memory.h"

class IAVIStream;
using PAVISTREAM = IAVIStream*;

constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;

constexpr UINT CF_WAVE = 12;  // clipboard format name of an in-memory RIFF WAVE image

constexpr LONG AVIREADMAX = -1;  // a sample count meaning "to the end of the stream"

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MakeAviError(int code) {
    return static_cast<HRESULT>(0x80040000u | (0x4000u + static_cast<unsigned>(code)));
}
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAviError(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAviError(102);
constexpr HRESULT AVIERR_MEMORY = MakeAviError(103);
constexpr HRESULT AVIERR_INTERNAL = MakeAviError(104);
constexpr HRESULT AVIERR_BADPARAM = MakeAviError(106);
constexpr HRESULT AVIERR_BADSIZE = MakeAviError(107);
constexpr HRESULT AVIERR_BADHANDLE = MakeAviError(108);
constexpr HRESULT AVIERR_FILEREAD = MakeAviError(109);
constexpr HRESULT AVIERR_FILEOPEN = MakeAviError(111);
constexpr HRESULT AVIERR_NOCOMPRESSOR = MakeAviError(113);
constexpr HRESULT AVIERR_NODATA = MakeAviError(115);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = MakeAviError(116);
constexpr HRESULT AVIERR_USERABORT = MakeAviError(198);  // the work monitor asked to stop

struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};

// Balanced calls: every AVIFileInit is matched by one AVIFileExit.
void AVIFileInit();
void AVIFileExit();

// Opens stream number `streamIndex` among the file's streams of type
// `streamType` (only streamtypeAUDIO is supported). `mode` must ask for read
// access; other processes are never locked out. `handler` must be null.
// A number past the file's audio streams fails with AVIERR_NODATA (reason
// NoSuchTrack, or NoAudioTrack when there is none). On failure *stream is
// null.
HRESULT AVIStreamOpenFromFileA(PAVISTREAM* stream, LPCSTR path, DWORD streamType, LONG streamIndex,
                               UINT mode, const CLSID* handler);

// The first sample number and the sample count; -1 for a null stream.
LONG AVIStreamStart(PAVISTREAM stream);
LONG AVIStreamLength(PAVISTREAM stream);

// See IAVIStream::ReadFormat and IAVIStream::Read.
HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG* formatBytes);
HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG sampleCount, LPVOID buffer,
                      LONG bufferBytes, LONG* bytesRead, LONG* samplesRead);

// Drops the caller's reference; returns the references left (0 for null).
ULONG AVIStreamRelease(PAVISTREAM stream);

// Makes a stream that delivers the format and data of the RIFF WAVE image in
// the unlocked block. The stream does not depend on the block afterwards:
// the caller may free it at once. Only CF_WAVE is supported.
HRESULT AVIMakeStreamFromClipboard(UINT clipboardFormat, HANDLE block, PAVISTREAM* stream);

// Makes a stream that delivers `source`'s audio converted to the PCM format
// that options->lpFormat describes (options->cbFormat bytes, at least 16).
// The new stream holds its own reference to `source`. `handler` must be null.
HRESULT AVIMakeCompressedStream(PAVISTREAM* converted, PAVISTREAM source,
                                AVICOMPRESSOPTIONS* options, CLSID* handler);
