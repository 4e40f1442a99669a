#include "cli/wave_header.h"

#include "engine/wave_file_writer.h"
#include "platform/base/byte_writer.h"

namespace vexlo::cli {
namespace {

// The RF64 header's fields, at their offsets in the file.
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDs64Offset = 12;
constexpr std::size_t kDs64Bytes = 28;  // three 64-bit sizes and an empty table
constexpr std::size_t kRiffSize64Offset = 20;
constexpr std::size_t kDataSize64Offset = 28;
constexpr std::size_t kFrameCountOffset = 36;
constexpr std::size_t kTableLengthOffset = 44;
constexpr std::size_t kFormatOffset = 48;  // "fmt ", 16, the format: as in the RIFF header
constexpr std::size_t kDataOffset = 72;
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFFu;  // a 32-bit size that the ds64 chunk gives
static_assert(kDataOffset + 8 == kRf64HeaderBytes);

// Where the same fields lie in the engine's 44-byte header.
constexpr std::size_t kRiffFormatOffset = 12;
constexpr std::size_t kRiffFormatChunkBytes = 24;

}  // namespace

bool WritesRf64(Rf64Mode mode, std::uint64_t dataBytes) {
    return mode == Rf64Mode::Always ||
           (mode == Rf64Mode::Auto && dataBytes > kMaxRiffWaveDataBytes);
}

std::vector<std::byte> BuildOutputHeader(const WAVEFORMATEX& format, std::uint64_t dataBytes,
                                         bool rf64) {
    const engine::WaveHeader riff = engine::BuildWaveHeader(
        format, static_cast<std::uint32_t>(std::min(dataBytes, kMaxRiffWaveDataBytes)));
    if (!rf64) return {riff.begin(), riff.end()};
    std::vector<std::byte> header(kRf64HeaderBytes);
    ByteWriter writer(header);
    const std::uint64_t frames = format.nBlockAlign > 0 ? dataBytes / format.nBlockAlign : 0;
    const bool written =
        writer.tagAt(0, "RF64") && writer.u32At(kRiffSizeOffset, kSizeInDs64) &&
        writer.tagAt(8, "WAVE") && writer.tagAt(kDs64Offset, "ds64") &&
        writer.u32At(kDs64Offset + 4, kDs64Bytes) &&
        writer.u64At(kRiffSize64Offset, dataBytes + kRf64HeaderBytes - 8) &&
        writer.u64At(kDataSize64Offset, dataBytes) && writer.u64At(kFrameCountOffset, frames) &&
        writer.u32At(kTableLengthOffset, 0) &&
        writer.bytesAt(kFormatOffset,
                       std::span(riff).subspan(kRiffFormatOffset, kRiffFormatChunkBytes)) &&
        writer.tagAt(kDataOffset, "data") && writer.u32At(kDataOffset + 4, kSizeInDs64);
    (void)written;  // every field lies inside the header
    return header;
}

}  // namespace vexlo::cli
