/*
 * Turns the bytes of a WAVE file into a WaveFile record in two ways: one accepts a single fixed
 * layout with the samples at offset 44, the other walks the chunks from offset 12 until it meets
 * the data. Both load the whole file first and answer a mismatch with an empty optional and a
 * reason. The small readers check no bounds, so a caller compares sizes before it reads.
 */
#include "tests/support/wave_file.h"

#include <cstring>

#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {
namespace {

// Copying with memcpy allows an offset of any alignment; the bytes are taken in the host's order,
// which is RIFF's order on a little-endian machine.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
bool Tag(const std::vector<unsigned char>& b, std::size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}
std::optional<WaveFile> Reject(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return std::nullopt;
}
void ReadFormat(const std::vector<unsigned char>& b, std::size_t at, WaveFile& w) {
    w.formatTag = U16(b, at);
    w.channels = U16(b, at + 2);
    w.samplesPerSec = U32(b, at + 4);
    w.avgBytesPerSec = U32(b, at + 8);
    w.blockAlign = U16(b, at + 12);
    w.bitsPerSample = U16(b, at + 14);
}

}  // namespace

std::optional<WaveFile> ReadWaveFile(const std::filesystem::path& path, std::string* why) {
    const auto b = ReadFileBytes(path);
    if (b.size() < 44) return Reject(why, "shorter than 44 bytes");
    // The data tag at 36 leaves room for a 16-byte fmt body (12 + 8 + 16); the fmt size field
    // itself is stored without a check.
    if (!Tag(b, 0, "RIFF") || !Tag(b, 8, "WAVE") || !Tag(b, 12, "fmt ") || !Tag(b, 36, "data"))
        return Reject(why, "not the 44-byte header layout");
    WaveFile w;
    w.fileSize = b.size();
    w.riffSize = U32(b, 4);
    w.formatChunkSize = U32(b, 16);
    ReadFormat(b, 20, w);
    w.dataSize = U32(b, 40);
    // The samples must end the file: 3 bytes of data plus a pad byte leave 4 after the header, and
    // the file is refused.
    if (w.dataSize != b.size() - 44) return Reject(why, "data size does not match the file");
    w.data.assign(b.begin() + 44, b.end());
    return w;
}

std::optional<WaveFile> ReadAnyWaveFile(const std::filesystem::path& path, std::string* why) {
    const auto b = ReadFileBytes(path);
    if (b.size() < 12 || !Tag(b, 0, "RIFF") || !Tag(b, 8, "WAVE"))
        return Reject(why, "not RIFF WAVE");
    WaveFile w;
    w.fileSize = b.size();
    w.riffSize = U32(b, 4);
    bool haveFormat = false;
    std::size_t pos = 12;
    while (b.size() - pos >= 8) {
        const std::uint32_t size = U32(b, pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = b.size() - body;
        if (Tag(b, pos, "fmt ") && size >= 16 && size <= available) {
            ReadFormat(b, body, w);
            w.formatChunkSize = size;
            // An extensible format keeps its real tag in the first two bytes of the sub-format
            // GUID, 24 bytes into the body, hence the minimum of 26.
            if (w.formatTag == 0xFFFE && size >= 26) w.formatTag = U16(b, body + 24);
            haveFormat = true;
        } else if (Tag(b, pos, "data")) {
            // A size beyond the end of the file is cut to what is there, so dataSize counts the
            // bytes found: 5000 declared with 1000 left gives 1000.
            const std::size_t n = size <= available ? size : available;
            w.dataSize = static_cast<std::uint32_t>(n);
            w.data.assign(b.begin() + static_cast<std::ptrdiff_t>(body),
                          b.begin() + static_cast<std::ptrdiff_t>(body + n));
            if (!haveFormat) return Reject(why, "data before fmt");
            return w;
        }
        if (size > available) break;
        pos = body + size + (size & 1);
    }
    return Reject(why, "no data chunk");
}

}  // namespace vexlo::test
