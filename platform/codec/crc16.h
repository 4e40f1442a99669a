// The CRC of AC-3 frames: 16 bits, generator x^16 + x^15 + x^2 + 1 (0x8005),
// most significant bit first, no reflection and no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexlo::codec {

// The CRC of `byteCount` bytes at `data`, continued from `crc` (0 for a fresh
// one). Over bytes that end with their own CRC (high byte first) the result
// is 0. Never fails; no byte is read past `data + byteCount`.
[[nodiscard]] uint16_t Crc16(uint16_t crc, const uint8_t* data, std::size_t byteCount);

}  // namespace vexlo::codec
