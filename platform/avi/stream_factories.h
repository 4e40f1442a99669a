// The concrete stream kinds behind the AVI file services. Each factory returns
// a stream with one reference held by the caller, or an AVIERR_ code with the
// last platform error set.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/avi/avifile.h"
#include "platform/avi/byte_source.h"

namespace vexlo {

// Audio stream number `audioNumber` (0-based among the audio streams) of the
// AVI file at `path`, or of the film there when it is no AVI file. A film
// track that starts after the film begins with that much silence, unless a
// ScopedNoLeadingSilence lives on the calling thread.
[[nodiscard]] HRESULT OpenAviFileAudioStream(const char* path, PAVISTREAM* stream,
                                             std::uint32_t audioNumber = 0);

// While it lives, the film tracks that this thread opens through the AVI
// file services begin without the silence of a late start (the tool's
// --no-delay).
class ScopedNoLeadingSilence {
public:
    ScopedNoLeadingSilence();
    ~ScopedNoLeadingSilence();
    ScopedNoLeadingSilence(const ScopedNoLeadingSilence&) = delete;
    ScopedNoLeadingSilence& operator=(const ScopedNoLeadingSilence&) = delete;

private:
    bool previous_;
};

// Audio stream number `audioNumber` of the film (any container libavformat
// demuxes but AVI) in `source`; the stream takes the source over. Fails with
// AVIERR_BADFORMAT (reason NotAnAviFile: no film either; IndexMissing),
// AVIERR_NODATA (NoAudioTrack, NoSuchTrack), AVIERR_NOCOMPRESSOR (a codec
// with no decoder), AVIERR_FILEREAD, AVIERR_USERABORT or AVIERR_MEMORY.
// Lives in platform/film.
[[nodiscard]] HRESULT OpenFilmAudioStreamFromSource(std::unique_ptr<ByteSource> source,
                                                    PAVISTREAM* stream,
                                                    std::uint32_t audioNumber = 0,
                                                    bool leadingSilence = true);

// A stream over the RIFF WAVE image in `block`; keeps the block's storage
// alive without copying it.
[[nodiscard]] HRESULT MakeWaveImageStream(HGLOBAL block, PAVISTREAM* stream);

// A stream that converts `source` to `target` (a PCM format: tag 1, 8 or 16
// bits, any channel count up to kMaxChannels, a rate from kMinSamplesPerSec
// to kMaxSamplesPerSec; see platform/base/wave_format_limits.h).
[[nodiscard]] HRESULT MakeConvertingStream(PAVISTREAM source, const WAVEFORMATEX& target,
                                           PAVISTREAM* stream);

}  // namespace vexlo
