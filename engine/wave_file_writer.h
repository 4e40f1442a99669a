// The output file: a RIFF WAVE file with one 16-byte PCM format chunk and one
// data chunk, 44 bytes of header before the samples, little-endian. An
// odd-sized data chunk gets no pad byte, on purpose: the file is always
// 44 + byte count bytes long and its RIFF size is byte count + 36.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/win_types.h"

namespace vexlo::engine {

constexpr std::uint32_t kWaveHeaderBytes = 44;

using WaveHeader = std::array<std::byte, kWaveHeaderBytes>;

// The header of a file of `dataBytes` bytes of samples in the first 16
// bytes of `format`.
[[nodiscard]] WaveHeader BuildWaveHeader(const WAVEFORMATEX& format, std::uint32_t dataBytes);

// PCM taken as it is may carry a block align that contradicts its channels
// and bits (0, which most players refuse, or a size of no whole frame).
// Gives `format` the block align those imply and the byte rate they imply
// with the rate, with a warning (AddPlatformWarning); the samples are not
// touched. A byte rate that is merely wrong beside a right block align is
// kept as stored: readers go by the block align and the rate, and read such
// a file as it is.
void MendPcmBlockFields(WAVEFORMATEX& format);

// Writes `byteCount` bytes of `samples` with the first 16 bytes of `format`
// as the format chunk, as one atomic file (platform/file/atomic_file.h): the
// file at `wavePath` is the complete new one after success and as it was
// after a failure (unless only writing in place was possible there).
//
// Failure: when the target cannot be opened for writing (an empty path, a
// missing or unwritable folder, an unwritable file, a folder in its place)
// the user is told so in a message box; any other failure (a full disk, a
// cancel) is reported only by the result and the platform's last error.
[[nodiscard]] bool WriteWaveFile(const char* wavePath, const WAVEFORMATEX& format, LONG byteCount,
                                 const void* samples);

// The message box for an output that cannot be opened for writing.
void ShowOutputOpenFailedBox();

}  // namespace vexlo::engine
