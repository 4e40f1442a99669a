// The audio data of a stream read by byte offset, for a reader that streams a
// track of any size in bounded reads: IAVIStream::Read counts samples and
// bytes in 32-bit numbers, and refuses a whole track of more than 2 GiB even
// when each read would be small. The streams that can answer so (an AVI
// file's audio stream, a converting stream) implement this beside
// IAVIStream; AudioBytesOf finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/avi/avi_stream.h"

namespace vexlo {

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
