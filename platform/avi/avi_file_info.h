// What an AVI file holds, for a listing before any extraction: the container,
// and for each audio track its format, its length and the damage the reader
// tolerates in it. Reads headers and indexes only, as opening a stream does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/avi/avi_container.h"
#include "platform/base/platform_error.h"

namespace vexlo {

struct AviAudioTrackInfo {
    std::uint32_t number = 0;        // 1-based among the audio tracks
    std::uint32_t streamNumber = 0;  // 0-based among all streams (the `##wb` digits)
    // From the stored format (strf); bitsPerSample is what the file says,
    // meaningless for most compressed tags.
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    // The length as the stream delivers it: AVI samples (bytes / sample size,
    // or chunks where every chunk is one sample), and its time from the
    // stream's rate and scale (0 when they are 0). Never from dwLength.
    std::uint64_t lengthSamples = 0;
    double durationSeconds = 0;
    // The bytes the stream delivers: those of the track's chunks.
    std::uint64_t byteCount = 0;
    std::uint64_t chunkCount = 0;
    ChunkListSource index = ChunkListSource::MoviWalk;  // where its chunks were listed
    std::vector<std::string> warnings;                  // damage tolerated in this track
};

struct AviFileInfo {
    std::string container;  // "AVI", or "OpenDML" (AVIX parts or OpenDML indexes)
    std::uint32_t riffParts = 0;
    ChunkListSource index = ChunkListSource::MoviWalk;  // that of the first audio track
    std::vector<AviAudioTrackInfo> audioTracks;
    std::vector<std::string> warnings;  // damage tolerated in the framing and headers
};

// The file's description, or why there is none (`failure` set, `info` empty):
// reason NotAnAviFile, NoAudioTrack, InputUnreadable, InputNotRegularFile...
struct AviFileInspection {
    std::optional<AviFileInfo> info;
    std::optional<PlatformError> failure;
};

// "OpenDML index", "idx1", "movi walk".
[[nodiscard]] const char* IndexName(ChunkListSource source);

[[nodiscard]] AviFileInspection InspectAviFile(const char* path);
[[nodiscard]] AviFileInspection InspectAviSource(ByteSource& source);

}  // namespace vexlo
