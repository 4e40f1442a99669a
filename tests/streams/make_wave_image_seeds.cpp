// Turns WAVE files into seeds for the WAVE image fuzzer: each file's format
// and data chunks laid out as the conversion stages lay out their images (no
// other chunks, no pad bytes), after a 16-byte target of the kind the engine
// asks for: the stage-1 target (the source's channels and rate, 16 bits) and
// a stage-2 one (mono, 8 bits, 8000 Hz). An AVI file gives its first audio
// track's format and bytes as the AVI file services deliver them to stage 1,
// and after the image, as a chunk "pkts" of 32-bit lengths, its packets
// where the track says where they begin (a Vorbis track's), which the fuzzer
// notes beside the image's bytes as a stage-1 block keeps them.
//
//   make_wave_image_seeds DIRECTORY FILE.wav|FILE.avi...
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/avi/avifile.h"
#include "platform/base/riff_span.h"
#include "platform/base/win_types.h"
#include "tests/support/pcm_format.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> ReadFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return std::nullopt;
    Bytes bytes;
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

bool Write(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

void PutU32(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutId(Bytes& bytes, const char* id) { bytes.insert(bytes.end(), id, id + 4); }

// The format and the whole track of the file's first audio stream, read as
// a conversion stage reads them.
bool ReadAviTrack(const char* path, Bytes& format, Bytes& data, Bytes& packets) {
    PAVISTREAM stream = nullptr;
    if (AVIStreamOpenFromFileA(&stream, path, streamtypeAUDIO, 0, OF_SHARE_DENY_NONE, nullptr) !=
        AVIERR_OK)
        return false;
    LONG formatBytes = 0;
    LONG byteCount = 0;
    LONG sampleCount = 0;
    bool read =
        AVIStreamReadFormat(stream, 0, nullptr, &formatBytes) == AVIERR_OK &&
        AVIStreamRead(stream, 0, AVIREADMAX, nullptr, 0, &byteCount, &sampleCount) == AVIERR_OK;
    if (read) {
        format.resize(static_cast<std::size_t>(formatBytes));
        data.resize(static_cast<std::size_t>(byteCount));
        read = AVIStreamReadFormat(stream, 0, format.data(), &formatBytes) == AVIERR_OK &&
               AVIStreamRead(stream, 0, sampleCount, data.data(), byteCount, &byteCount, nullptr) ==
                   AVIERR_OK;
    }
    if (const vexlo::AudioBytes* audio = vexlo::AudioBytesOf(stream);
        read && audio && !audio->PacketBegins().empty()) {
        const auto begins = audio->PacketBegins();
        PutId(packets, "pkts");
        PutU32(packets, static_cast<std::uint32_t>(4 * begins.size()));
        for (std::size_t i = 0; i < begins.size(); ++i)
            PutU32(packets, static_cast<std::uint32_t>(
                                (i + 1 < begins.size() ? begins[i + 1] : data.size()) - begins[i]));
    }
    AVIStreamRelease(stream);
    return read;
}

Bytes Target(WORD channels, DWORD rate, WORD bits) {
    const WAVEFORMATEX target = vexlo::test::PcmFormat(channels, rate, bits);
    Bytes bytes(16);
    std::memcpy(bytes.data(), &target, 16);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_wave_image_seeds DIRECTORY FILE.wav...\n");
        return 2;
    }
    const std::string dir = argv[1];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const auto file = ReadFile(argv[i]);
        Bytes aviFormat;
        Bytes aviData;
        Bytes aviPackets;
        const bool avi = path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0;
        if (!file || (avi && !ReadAviTrack(argv[i], aviFormat, aviData, aviPackets))) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        const auto bytes = std::as_bytes(std::span(*file));
        std::span<const std::byte> format = std::as_bytes(std::span(aviFormat));
        std::span<const std::byte> data = std::as_bytes(std::span(aviData));
        vexlo::riff::SpanChunkWalker chunks(bytes, vexlo::riff::kFormHeaderBytes,
                                            vexlo::riff::Padding::Even);
        while (const auto chunk = chunks.Next()) {
            if (avi) break;
            if (chunk->id == mmioFOURCC('f', 'm', 't', ' ')) format = chunk->payload;
            if (chunk->id == mmioFOURCC('d', 'a', 't', 'a')) data = chunk->payload;
        }
        if (format.size() < 16) {
            std::fprintf(stderr, "%s: no format chunk\n", argv[i]);
            status = 1;
            continue;
        }
        Bytes image;
        PutId(image, "RIFF");
        PutU32(image, static_cast<std::uint32_t>(data.size() + format.size() + 20));
        PutId(image, "WAVE");
        PutId(image, "fmt ");
        PutU32(image, static_cast<std::uint32_t>(format.size()));
        for (std::byte b : format) image.push_back(std::to_integer<unsigned char>(b));
        PutId(image, "data");
        PutU32(image, static_cast<std::uint32_t>(data.size()));
        for (std::byte b : data) image.push_back(std::to_integer<unsigned char>(b));
        image.insert(image.end(), aviPackets.begin(), aviPackets.end());

        WAVEFORMATEX source{};
        std::memcpy(&source, format.data(), 16);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        const Bytes targets[] = {Target(source.nChannels, source.nSamplesPerSec, 16),
                                 Target(1, 8000, 8)};
        for (int t = 0; t < 2; ++t) {
            Bytes seed = targets[t];
            seed.insert(seed.end(), image.begin(), image.end());
            if (!Write(dir + "/" + name + (t == 0 ? ".stage1" : ".stage2"), seed)) status = 1;
        }
    }
    return status;
}
