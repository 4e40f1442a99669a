// libFuzzer target for the AVI reader: the container parser on arbitrary
// bytes, then the stream's format read, size queries and data reads (whole,
// in pieces with small buffers, and by byte offset against the whole), for
// the first and the second audio track, and the file's description. Built with -DVEXLO_FUZZ=ON
// (tests/fuzz/CMakeLists.txt); scripts/fuzz-avi-reader.sh builds and runs it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avi_file_info.h"
#include "platform/avi/avi_file_stream.h"
#include "platform/avi/avi_stream.h"
#include "platform/avi/byte_source.h"

namespace {

// Whole-track reads above this are skipped (the input may be that large).
constexpr LONG kMaxWholeReadBytes = 4 << 20;

// The byte-addressed reads of a stream whose whole track `whole` holds:
// the same count, and the same bytes from anywhere (a track that travels as
// packets is cut inside its lengths too).
void ExerciseByteReads(IAVIStream* stream, const std::vector<unsigned char>& whole) {
    vexlo::AudioBytes* audio = vexlo::AudioBytesOf(stream);
    if (!audio) return;
    const std::uint64_t total = audio->AudioByteCount();
    if (total != whole.size()) __builtin_trap();
    if (total == 0) return;
    std::vector<unsigned char> piece;
    for (std::uint64_t k = 0; k < 8; ++k) {
        const std::uint64_t offset = k * 2654435761u % total;
        const std::uint64_t count = std::min<std::uint64_t>(total - offset, 1 + k * 37);
        piece.assign(static_cast<std::size_t>(count), 0);
        if (audio->ReadAudioBytes(offset, std::as_writable_bytes(std::span(piece))) != 0) continue;
        if (!std::equal(piece.begin(), piece.end(),
                        whole.begin() + static_cast<std::ptrdiff_t>(offset)))
            __builtin_trap();
    }
}

void Exercise(IAVIStream* stream, std::size_t inputBytes) {
    LONG formatBytes = 0;
    if (stream->ReadFormat(0, nullptr, &formatBytes) == 0 && formatBytes > 0) {
        std::vector<unsigned char> format(static_cast<std::size_t>(formatBytes));
        LONG asked = formatBytes;
        (void)stream->ReadFormat(0, format.data(), &asked);
        LONG half = formatBytes / 2;
        (void)stream->ReadFormat(0, format.data(), &half);
    }
    const LONG start = stream->Start();
    const LONG length = stream->Length();
    if (start < 0 || length < 0 || length > 0x7FFFFFFF - start) __builtin_trap();

    LONG byteCount = 0, sampleCount = 0;
    if (stream->Read(start, AVIREADMAX, nullptr, 0, &byteCount, &sampleCount) == 0) {
        if (byteCount < 0 || sampleCount < 0 || sampleCount > length) __builtin_trap();
        // No byte of the input is delivered twice.
        if (static_cast<std::size_t>(byteCount) > inputBytes) __builtin_trap();
        if (byteCount <= kMaxWholeReadBytes) {
            std::vector<unsigned char> whole(static_cast<std::size_t>(byteCount) + 1);
            LONG delivered = 0, samples = 0;
            if (stream->Read(start, sampleCount, whole.data(), byteCount, &delivered, &samples) ==
                0) {
                if (delivered != byteCount || samples != sampleCount) __builtin_trap();
                whole.resize(static_cast<std::size_t>(delivered));
                ExerciseByteReads(stream, whole);
            }
        }
    }
    // Pieces with buffers that rarely fit: whole samples only, never past the buffer.
    std::vector<unsigned char> small(4096 + 1);
    LONG position = start;
    for (int turn = 0; turn < 64 && position < start + length; ++turn) {
        const LONG bufferBytes = (turn * 997) % 4097;
        small[static_cast<std::size_t>(bufferBytes)] = 0xA5;
        LONG delivered = 0, samples = 0;
        if (stream->Read(position, 1 + turn * 3, small.data(), bufferBytes, &delivered, &samples) !=
            0)
            continue;
        if (delivered > bufferBytes || small[static_cast<std::size_t>(bufferBytes)] != 0xA5)
            __builtin_trap();
        if (samples == 0) break;
        position += samples;
    }
    (void)stream->Read(start - 1, 1, nullptr, 0, &byteCount, &sampleCount);
    (void)stream->Read(start + length, 10, nullptr, 0, &byteCount, &sampleCount);
}

std::vector<std::byte> Copy(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) std::memcpy(bytes.data(), data, size);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool opened = false;
    for (std::uint32_t track = 0; track < 2; ++track) {
        PAVISTREAM stream = nullptr;
        if (vexlo::OpenAviAudioStreamFromSource(
                std::make_unique<vexlo::MemoryByteSource>(Copy(data, size)), &stream, track) != 0) {
            if (stream != nullptr) __builtin_trap();
            break;
        }
        opened = true;
        Exercise(stream, size);
        stream->Release();
    }
    vexlo::MemoryByteSource source(Copy(data, size));
    const auto inspected = vexlo::InspectAviSource(source);
    if (inspected.info.has_value() != opened || inspected.failure.has_value() == opened)
        __builtin_trap();
    if (inspected.info) {
        for (const auto& track : inspected.info->audioTracks)
            if (track.byteCount > size) __builtin_trap();
    }
    return 0;
}
