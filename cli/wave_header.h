// The header the tool writes before the samples: the engine's 44-byte RIFF
// WAVE header, or, for a result a RIFF file cannot describe (or when asked),
// an RF64 header (EBU Tech 3306): "RF64" with its 32-bit sizes at -1, a
// "ds64" chunk with the 64-bit sizes and the sample frame count, then the
// same 16-byte format chunk and the data chunk. Neither has a pad byte after
// an odd-sized data chunk, as the engine's file has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/win_types.h"

namespace vexlo::cli {

enum class Rf64Mode {
    Auto,    // RF64 only for data a RIFF header cannot count
    Always,  // RF64 for every file
    Never,   // RIFF only; larger results are refused
};

// The most data bytes a RIFF WAVE header counts: its RIFF size (data + 36)
// is an unsigned 32-bit number.
constexpr std::uint64_t kMaxRiffWaveDataBytes = 0xFFFFFFFFu - 36;

constexpr std::size_t kRf64HeaderBytes = 80;

[[nodiscard]] bool WritesRf64(Rf64Mode mode, std::uint64_t dataBytes);

// The header for `dataBytes` bytes of samples in the first 16 bytes of
// `format`: 44 bytes of RIFF WAVE, or kRf64HeaderBytes of RF64.
[[nodiscard]] std::vector<std::byte> BuildOutputHeader(const WAVEFORMATEX& format,
                                                       std::uint64_t dataBytes, bool rf64);

}  // namespace vexlo::cli
