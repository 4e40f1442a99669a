// The output file: a RIFF WAVE file with one 16-byte PCM format chunk and one
// data chunk, 44 bytes of header before the samples, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../platform/base/win_types.h"

namespace vexlo::engine {

constexpr std::uint32_t kWaveHeaderBytes = 44;

// Writes `byteCount` bytes of `samples` with the first 16 bytes of `format`
// as the format chunk. The file is written beside the target under a
// temporary name and renamed over `wavePath` only when every write, flush and
// close has succeeded; a file that replaces an existing one is synced first,
// so a crash leaves the old file or the new one. The finished file gets the
// permissions the old file had, or those a newly created file gets.
//
// Failure: when the target cannot be opened for writing (missing or
// unwritable directory, unwritable file, a directory in its place) the user is
// told so in a message box; any other failure (a full disk, a failed close) is
// reported only by the result. Either way the target is left as it was and
// no temporary file remains.
[[nodiscard]] bool WriteWaveFile(const char* wavePath, const WAVEFORMATEX& format,
                                 LONG byteCount, const void* samples);

// The message box for an output that cannot be opened for writing.
void ShowOutputOpenFailedBox();

// True when both paths name one existing file, by identity (links included).
[[nodiscard]] bool IsSameFile(const char* pathA, const char* pathB);

}  // namespace vexlo::engine
