// The audio data of a stream read by byte offset, for a reader that streams a
// track of any size in bounded reads: IAVIStream::Read counts samples and
// bytes in 32-bit numbers, and refuses a whole track of more than 2 GiB even
// when each read would be small. The streams that can answer so (an AVI
// file's audio stream, a converting stream) implement this beside
// IAVIStream; AudioBytesOf finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/avi/avi_stream.h"
#include "platform/avi/byte_source.h"

namespace vexlo {

// Where a stream's bytes come from: a file as it was when opened, the track
// read from it and a digest of the chunks the reader listed for it (where
// each is and how many bytes it holds). Two streams of equal origins deliver
// the same bytes, unless the file was written within one tick of its clock
// without a change of size.
struct TrackOrigin {
    FileIdentity file;
    std::uint32_t track = 0;
    std::uint64_t chunkDigest = 0;
    friend bool operator==(const TrackOrigin&, const TrackOrigin&) = default;
};

class AudioBytes {
public:
    // The bytes of the stream's samples from Start() to the end: what a read
    // of the whole stream would deliver if the counts could hold it.
    [[nodiscard]] virtual std::uint64_t AudioByteCount() const = 0;

    // Copies data bytes [byteOffset, byteOffset + into.size()), which must lie
    // within AudioByteCount(), into `into`. Returns 0, or an AVIERR_ code
    // with the detail in the last platform error, as IAVIStream::Read fails.
    // Reports to and stops for the calling thread's work monitor as Read
    // does. Not for several threads at once.
    [[nodiscard]] virtual HRESULT ReadAudioBytes(std::uint64_t byteOffset,
                                                 std::span<std::byte> into) = 0;

    // Where each packet begins in the bytes, for a stream that knows (an AVI
    // track whose every chunk is one sample: each chunk is a packet):
    // ascending offsets below AudioByteCount(); a packet runs to the next
    // begin, the last to the end. Empty when the stream keeps no packet
    // boundaries. Valid while the stream lives. Whoever cuts the bytes into
    // packets decides whether it needs them: most formats delimit their
    // frames themselves.
    [[nodiscard]] virtual std::span<const std::uint64_t> PacketBegins() const { return {}; }

    // The file and track the bytes are read from, for a stream that reads a
    // file's track as it stands; none for any other (bytes in memory, bytes
    // made by a conversion).
    [[nodiscard]] virtual std::optional<TrackOrigin> Origin() const { return std::nullopt; }

protected:
    AudioBytes() = default;
    AudioBytes(const AudioBytes&) = default;
    AudioBytes& operator=(const AudioBytes&) = default;
    virtual ~AudioBytes() = default;
};

// The byte-addressed reads of `stream`, or null when it has none.
[[nodiscard]] inline AudioBytes* AudioBytesOf(IAVIStream* stream) {
    return dynamic_cast<AudioBytes*>(stream);
}

}  // namespace vexlo
