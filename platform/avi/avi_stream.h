// The stream object behind a PAVISTREAM handle. Every kind of stream the AVI
// file services hand out (an AVI file's audio stream, a stream made from an
// in-memory WAVE image, a converting stream) implements this interface.
//
// Streams are reference counted. A stream that is built on another (a
// converting stream on its source) holds a reference of its own, so the
// source stays usable after its creator releases it.
#pragma once

#include <atomic>

#include "../base/win_types.h"

class IAVIStream {
public:
    IAVIStream(const IAVIStream&) = delete;
    IAVIStream& operator=(const IAVIStream&) = delete;

    ULONG AddRef() { return ++referenceCount_; }
    // Drops one reference; the stream is destroyed when none is left.
    ULONG Release() {
        const ULONG left = --referenceCount_;
        if (left == 0) delete this;
        return left;
    }

    // The first sample number and the number of samples the stream holds.
    virtual LONG Start() = 0;
    virtual LONG Length() = 0;

    // With a null format: *formatBytes becomes the format's full size. With a
    // buffer: copies min(*formatBytes, size) bytes and sets *formatBytes to the
    // count copied. Returns 0, or an AVIERR_ code.
    virtual HRESULT ReadFormat(LONG position, LPVOID format, LONG* formatBytes) = 0;

    // Reads `sampleCount` samples from `start` (AVIREADMAX: to the end). With
    // a null buffer it only reports, in *bytesRead and *samplesRead, what such
    // a read delivers. With a buffer it delivers whole samples up to
    // `bufferBytes`, or AVIERR_BUFFERTOOSMALL when not even one fits. Either
    // out pointer may be null. Returns 0, or an AVIERR_ code with the detail
    // in the last platform error.
    virtual HRESULT Read(LONG start, LONG sampleCount, LPVOID buffer, LONG bufferBytes,
                         LONG* bytesRead, LONG* samplesRead) = 0;

protected:
    IAVIStream() = default;
    virtual ~IAVIStream() = default;

private:
    std::atomic<ULONG> referenceCount_{1};
};
