/*
 * Builds the 44-byte RIFF WAVE header and writes it, followed by the samples, through an
 * AtomicFile. WriteWaveFile registers CutShortFile before its first write, so that a file cut
 * short in place can be trimmed to whole frames and have its two size fields rewritten. Both take
 * their header from BuildWaveHeader, which copies the format's fields unchecked;
 * MendPcmBlockFields therefore has to run on the format beforehand.
 */
#include "engine/wave_file_writer.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "engine/extraction_state.h"
#include "platform/base/message_box.h"
#include "platform/base/platform_error.h"
#include "platform/file/atomic_file.h"

namespace vexlo::engine {
namespace {

constexpr char kOutputOpenFailedText[] = "ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」";

// The header's fields, at their offsets in the file.
constexpr std::size_t kRiffIdOffset = 0;
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kWaveIdOffset = 8;
constexpr std::size_t kFormatIdOffset = 12;
constexpr std::size_t kFormatSizeOffset = 16;
constexpr std::size_t kFormatTagOffset = 20;
constexpr std::size_t kChannelsOffset = 22;
constexpr std::size_t kSamplesPerSecOffset = 24;
constexpr std::size_t kAvgBytesPerSecOffset = 28;
constexpr std::size_t kBlockAlignOffset = 32;
constexpr std::size_t kBitsPerSampleOffset = 34;
constexpr std::size_t kDataIdOffset = 36;
constexpr std::size_t kDataSizeOffset = 40;
// Ties the offsets to the header size: the last field starts at 40 and takes 4 bytes, which makes
// 44.
static_assert(kDataSizeOffset + 4 == kWaveHeaderBytes);

// The RIFF size leaves out its own id and size field: 44 - 8 = 36, so 1000 bytes of samples give
// 1036.
constexpr std::uint32_t kRiffSizeOverhead = 36;  // everything after the RIFF size but the samples

// The array of 5 admits only four-character literals; their terminating zero is not written.
void PutId(WaveHeader& header, std::size_t offset, const char (&id)[5]) {
    for (std::size_t i = 0; i < 4; ++i) header[offset + i] = static_cast<std::byte>(id[i]);
}

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12.
void PutU16(WaveHeader& header, std::size_t offset, std::uint16_t value) {
    header[offset] = static_cast<std::byte>(value & 0xFF);
    header[offset + 1] = static_cast<std::byte>(value >> 8);
}

void PutU32(WaveHeader& header, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        header[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

}  // namespace

WaveHeader BuildWaveHeader(const WAVEFORMATEX& format, std::uint32_t dataBytes) {
    WaveHeader header{};
    PutId(header, kRiffIdOffset, "RIFF");
    // The sum cannot overflow for sizes from WriteWaveFile, which come from a non-negative 32-bit
    // LONG.
    PutU32(header, kRiffSizeOffset, dataBytes + kRiffSizeOverhead);
    PutId(header, kWaveIdOffset, "WAVE");
    PutId(header, kFormatIdOffset, "fmt ");
    PutU32(header, kFormatSizeOffset, kPcmFormatBytes);
    PutU16(header, kFormatTagOffset, format.wFormatTag);
    PutU16(header, kChannelsOffset, format.nChannels);
    PutU32(header, kSamplesPerSecOffset, format.nSamplesPerSec);
    PutU32(header, kAvgBytesPerSecOffset, format.nAvgBytesPerSec);
    PutU16(header, kBlockAlignOffset, format.nBlockAlign);
    PutU16(header, kBitsPerSampleOffset, format.wBitsPerSample);
    PutId(header, kDataIdOffset, "data");
    PutU32(header, kDataSizeOffset, dataBytes);
    return header;
}

void MendPcmBlockFields(WAVEFORMATEX& format) {
    // Bits are rounded up to whole bytes per sample: 2 channels of 12 bits give 2 * ((12 + 7) / 8)
    // = 4.
    const std::uint32_t blockAlign =
        std::uint32_t{format.nChannels} * ((format.wBitsPerSample + 7u) / 8u);
    // Multiplied in 64 bits so that a product too large for the 32-bit field is seen by the next
    // check instead of wrapping.
    const std::uint64_t byteRate = std::uint64_t{format.nSamplesPerSec} * blockAlign;
    // Where the implied values are zero or do not fit their fields, the format stays as stored,
    // without a warning.
    if (blockAlign == 0 || blockAlign > 0xFFFF || byteRate > 0xFFFFFFFF) return;
    if (format.nBlockAlign == blockAlign) return;
    // The warning quotes the stored block align, so it is made before the field is overwritten.
    vexlo::AddPlatformWarning("the stored block align " + std::to_string(format.nBlockAlign) +
                              " does not fit " + std::to_string(format.nChannels) +
                              " channels of " + std::to_string(format.wBitsPerSample) +
                              " bits; the output's header has " + std::to_string(blockAlign) +
                              " and a byte rate of " + std::to_string(byteRate));
    format.nBlockAlign = static_cast<WORD>(blockAlign);
    format.nAvgBytesPerSec = static_cast<DWORD>(byteRate);
}

namespace {

// A file written in place that a write failure cut short keeps whole sample
// frames, and its header says how many: a player sees a shorter file, not a
// whole one that ends early.
file::AtomicFile::Amendment CutShortFile(const WAVEFORMATEX& format, std::uint64_t bytesWritten) {
    // Not even the header is complete, so there are no size fields to correct and the length stays
    // as it is.
    if (bytesWritten < kWaveHeaderBytes) return {bytesWritten, {}};
    // A block align of 0 counts as 1, which keeps the remainder below from dividing by zero.
    const std::uint64_t frameBytes = std::max<std::uint64_t>(format.nBlockAlign, 1);
    std::uint64_t dataBytes = bytesWritten - kWaveHeaderBytes;
    // With a block align of 4 and 1050 bytes written, 1006 are samples; 1006 % 4 = 2 are dropped,
    // leaving 1004 and a file of 1048 bytes.
    dataBytes -= dataBytes % frameBytes;
    const WaveHeader header = BuildWaveHeader(format, static_cast<std::uint32_t>(dataBytes));
    // Cuts one 4-byte field out of the rebuilt header. Only the RIFF and data sizes depend on the
    // length, so no other field is rewritten.
    auto field = [&](std::size_t offset) {
        return file::AtomicFile::FieldBytes{
            offset,
            {header.begin() + static_cast<std::ptrdiff_t>(offset),
             header.begin() + static_cast<std::ptrdiff_t>(offset + 4)}};
    };
    return {kWaveHeaderBytes + dataBytes, {field(kRiffSizeOffset), field(kDataSizeOffset)}};
}

}  // namespace

void ShowOutputOpenFailedBox() {
    MessageBoxA(nullptr, kOutputOpenFailedText, kErrorCaption, MB_OK);
}

bool WriteWaveFile(const char* wavePath, const WAVEFORMATEX& format, LONG byteCount,
                   const void* samples) {
    // Checked before the cast below, which would turn a negative count into a size of over 2 GiB.
    if (byteCount < 0) {
        SetLastPlatformError({ErrorCategory::Internal, std::nullopt, "negative audio size"});
        return false;
    }
    const auto dataBytes = static_cast<std::uint32_t>(byteCount);
    // The whole file's size, header included, is added in 64 bits and given to Create up front.
    auto file = file::AtomicFile::Create(wavePath, file::AtomicFile::Sync::WhenReplacing,
                                         std::uint64_t{kWaveHeaderBytes} + dataBytes);
    if (!file) {
        ShowOutputOpenFailedBox();
        return false;
    }
    // The callback captures its own copy of the format, so it does not depend on the caller's
    // reference.
    file->AmendWhenCutShort(
        [format](std::uint64_t bytesWritten) { return CutShortFile(format, bytesWritten); });
    const WaveHeader header = BuildWaveHeader(format, dataBytes);
    const std::span<const std::byte> sampleBytes(static_cast<const std::byte*>(samples), dataBytes);
    // Each step runs only if the one before succeeded, so Commit is not reached after a failed
    // write.
    return file->Write(header) && file->Write(sampleBytes) && file->Commit();
}

}  // namespace vexlo::engine
