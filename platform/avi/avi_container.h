// The structure of an AVI file as far as one of its audio streams is
// concerned, read once into a validated value (avi_track.h). Only headers and
// index chunks are read; the audio and video payloads are not touched.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/avi/avi_track.h"
#include "platform/avi/byte_source.h"
#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"

namespace vexlo {

struct AviParseFailure {
    HRESULT code = 0;  // AVIERR_BADFORMAT, AVIERR_NODATA or AVIERR_FILEREAD
    PlatformError detail;
};

// A track or the reason there is none. (std::expected in spirit; the
// fuzzer's compiler does not offer it with this standard library.)
class [[nodiscard]] AviParseResult {
public:
    AviParseResult(AviAudioTrack track) : track_(std::move(track)) {}
    AviParseResult(AviParseFailure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return track_.has_value(); }
    AviAudioTrack& operator*() { return *track_; }
    AviAudioTrack* operator->() { return &*track_; }
    const AviAudioTrack& operator*() const { return *track_; }
    const AviAudioTrack* operator->() const { return &*track_; }
    [[nodiscard]] const AviParseFailure& error() const { return failure_; }

private:
    std::optional<AviAudioTrack> track_;
    AviParseFailure failure_;
};

// Reads the file's structure and its audio stream number `audioNumber`
// (0-based among the `strl` lists whose `strh` type is `auds`). Fails with
// AVIERR_BADFORMAT for a file that is no AVI file (under 12 bytes, not RIFF
// 'AVI ', no `hdrl`/`avih`: reason NotAnAviFile) or whose chosen audio format
// is missing or shorter than 14 bytes; AVIERR_NODATA when there is no audio
// stream (reason NoAudioTrack) or fewer than audioNumber + 1 (reason
// NoSuchTrack, the value the number of audio streams); AVIERR_FILEREAD when
// the source cannot deliver bytes it claims to hold (InputUnreadable).
// Damage listed in avi_tolerance.h is tolerated and described in the track's
// notes.
AviParseResult ParseAviAudioTrack(ByteSource& source, std::uint32_t audioNumber = 0);

}  // namespace vexlo
