// A WAVE file as the tests see it: the fields of the 44-byte header and the
// samples, parsed with checks so that a broken file fails the test, not the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::test {

struct WaveFile {
    std::uint32_t riffSize = 0;
    std::uint32_t formatChunkSize = 0;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0;
    std::vector<unsigned char> data;
    std::uint64_t fileSize = 0;
};

// Parses the program's output layout (RIFF, WAVE, a 16-byte fmt chunk, data at
// offset 44). Returns nothing, with the reason in *why, when it is not that.
std::optional<WaveFile> ReadWaveFile(const std::filesystem::path& path, std::string* why = nullptr);

// Parses any canonical RIFF WAVE file (as ffmpeg writes one: LIST chunks,
// extensible formats), walking its chunks; the data chunk's bytes in `data`.
std::optional<WaveFile> ReadAnyWaveFile(const std::filesystem::path& path,
                                        std::string* why = nullptr);

}  // namespace vexlo::test
