// What the AVI reader learns of one audio track: where its chunks are, its
// stream header and format as stored, and the damage it tolerated. A value,
// validated once by ParseAviAudioTrack (avi_container.h), or the failure that
// says why there is none; whoever reads the track's bytes trusts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/base/win_types.h"

namespace vexlo {

// One `##wb` chunk of the audio stream: where its payload is and how many of
// its bytes the file holds (the last chunk of a cut-off file holds fewer than
// its header says).
struct AudioChunk {
    std::uint64_t dataOffset = 0;
    std::uint32_t byteCount = 0;
};

enum class ChunkListSource {
    OpenDmlIndex,  // `indx` super index and its `ix##` standard indexes
    LegacyIndex,   // `idx1`
    MoviWalk,      // every `movi` list walked chunk by chunk
};

// The `strh` fields that describe an audio stream's timing.
struct AudioStreamHeader {
    std::uint32_t scale = 0;       // dwScale
    std::uint32_t rate = 0;        // dwRate
    std::uint32_t start = 0;       // dwStart, in samples
    std::uint32_t length = 0;      // dwLength, in samples; often wrong, never used for reading
    std::uint32_t sampleSize = 0;  // dwSampleSize as stored
};

// What the parse learnt about the file as a whole.
struct AviFileLayout {
    std::uint32_t riffParts = 0;    // RIFF 'AVI ' and the RIFF 'AVIX' parts after it
    bool openDml = false;           // AVIX parts, an `indx` or a `LIST odml`
    std::uint32_t audioTracks = 0;  // `strl` lists with an `auds` stream header
};

struct AviAudioTrack {
    std::uint32_t streamNumber = 0;  // the stream's place among all `strl` lists
    std::uint32_t audioNumber = 0;   // its place among the audio streams (0-based)
    AviFileLayout file;
    AudioStreamHeader header;
    // The `strf` bytes as stored (at least 14), cbSize cut to the bytes present.
    std::vector<std::byte> format;
    // Bytes per sample as the reader counts them; 0: every chunk is one sample.
    std::uint32_t sampleBytes = 0;
    std::vector<AudioChunk> chunks;  // in stream order
    ChunkListSource chunkSource = ChunkListSource::MoviWalk;
    // Damage that was tolerated, for whoever wants to tell the user
    // ("the audio chunk at byte 0x1a2b3c is cut off by the end of the file").
    // The first fileNoteCount concern the file's framing and headers, the
    // same whichever audio stream is read; the rest concern this track.
    std::vector<std::string> notes;
    std::size_t fileNoteCount = 0;
};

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

}  // namespace vexlo
