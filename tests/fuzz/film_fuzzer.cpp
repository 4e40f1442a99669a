// libFuzzer target for the film handler (platform/film): libavformat's open
// of arbitrary bytes through our byte source, the track listing, the pass
// over the packets, then the stream's format read, size queries and reads
// (whole, in pieces with small buffers, by byte offset against the whole),
// for the first and the second audio track. Built with -DVEXLO_FUZZ=ON
// (tests/fuzz/CMakeLists.txt); scripts/fuzz-film.sh builds and runs it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/byte_source.h"
#include "platform/avi/stream_factories.h"
#include "platform/film/film_audio_stream.h"

namespace {

constexpr LONG kMaxWholeReadBytes = 4 << 20;

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

void Exercise(IAVIStream* stream) {
    LONG formatBytes = 0;
    if (stream->ReadFormat(0, nullptr, &formatBytes) == 0 && formatBytes > 0) {
        std::vector<unsigned char> format(static_cast<std::size_t>(formatBytes));
        LONG asked = formatBytes;
        (void)stream->ReadFormat(0, format.data(), &asked);
    }
    const LONG start = stream->Start();
    const LONG length = stream->Length();
    Check(start >= 0 && length >= 0 && length <= 0x7FFFFFFF - start);
    LONG byteCount = 0, sampleCount = 0;
    if (stream->Read(start, AVIREADMAX, nullptr, 0, &byteCount, &sampleCount) == 0 &&
        byteCount <= kMaxWholeReadBytes) {
        Check(byteCount >= 0 && sampleCount >= 0 && sampleCount <= length);
        std::vector<unsigned char> whole(static_cast<std::size_t>(byteCount) + 1);
        LONG delivered = 0, samples = 0;
        if (stream->Read(start, sampleCount, whole.data(), byteCount, &delivered, &samples) == 0) {
            Check(delivered == byteCount && samples == sampleCount);
            vexlo::AudioBytes* audio = vexlo::AudioBytesOf(stream);
            Check(audio && audio->AudioByteCount() == static_cast<std::uint64_t>(delivered));
            for (const std::uint64_t begin : audio->PacketBegins())
                Check(begin < static_cast<std::uint64_t>(delivered));
            std::vector<unsigned char> piece;
            for (std::uint64_t k = 0; k < 8 && delivered > 0; ++k) {
                const std::uint64_t offset =
                    k * 2654435761u % static_cast<std::uint64_t>(delivered);
                const std::uint64_t count = std::min<std::uint64_t>(
                    static_cast<std::uint64_t>(delivered) - offset, 1 + k * 37);
                piece.assign(static_cast<std::size_t>(count), 0);
                if (audio->ReadAudioBytes(offset, std::as_writable_bytes(std::span(piece))) != 0)
                    continue;
                Check(std::equal(piece.begin(), piece.end(),
                                 whole.begin() + static_cast<std::ptrdiff_t>(offset)));
            }
        }
    }
    std::vector<unsigned char> small(4096 + 1);
    LONG position = start;
    for (int turn = 0; turn < 64 && position < start + length; ++turn) {
        const LONG bufferBytes = (turn * 997) % 4097;
        small[static_cast<std::size_t>(bufferBytes)] = 0xA5;
        LONG delivered = 0, samples = 0;
        if (stream->Read(position, 1 + turn * 3, small.data(), bufferBytes, &delivered, &samples) !=
            0)
            continue;
        Check(delivered <= bufferBytes && small[static_cast<std::size_t>(bufferBytes)] == 0xA5);
        if (samples == 0) break;
        position += samples;
    }
}

std::vector<std::byte> Copy(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) std::memcpy(bytes.data(), data, size);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::uint32_t track = 0; track < 2; ++track) {
        PAVISTREAM stream = nullptr;
        if (vexlo::OpenFilmAudioStreamFromSource(
                std::make_unique<vexlo::MemoryByteSource>(Copy(data, size)), &stream, track) != 0) {
            Check(stream == nullptr);
            break;
        }
        Exercise(stream);
        stream->Release();
    }
    vexlo::MemoryByteSource source(Copy(data, size));
    const auto inspected = vexlo::film::InspectFilmSource(source);
    Check(inspected.layout.has_value() != inspected.failure.has_value());
    return 0;
}
