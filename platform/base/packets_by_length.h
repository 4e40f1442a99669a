// How many packets of a packetised codec a film of a declared length can
// hold: each packet after the first adds at least a known number of samples
// (Vorbis 32, half its smallest block; Opus 120, its shortest frame at 48 kHz),
// so T seconds at R Hz hold at most (2 T + 10 s) x R / that number + 1. The
// margin is wide on purpose: only a file whose packets would need far more
// than its declared length, even at the shortest packets, is cut. A hostile
// file of a million one-byte packets behind a header that says seconds would
// otherwise decode to hours of audio.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace vexlo::packets_by_length {

inline constexpr std::uint64_t kVorbisMinPacketSamples = 32;  // half of the smallest block, 64
inline constexpr std::uint64_t kOpusMinPacketSamples = 120;   // a 2.5 ms frame at 48 kHz
inline constexpr std::uint64_t kOpusSamplesPerSecond = 48000;
inline constexpr std::uint64_t kLengthFactor = 2;
inline constexpr double kLengthSlackSeconds = 10;

// The most packets a track of `samplesPerSecond` may hold in a film whose
// longest declared length is `declaredSeconds`; none without a length or a
// rate.
[[nodiscard]] inline std::optional<std::uint64_t> MostPackets(double declaredSeconds,
                                                              std::uint64_t samplesPerSecond,
                                                              std::uint64_t minPacketSamples) {
    if (!(declaredSeconds > 0) || samplesPerSecond == 0 || minPacketSamples == 0)
        return std::nullopt;
    const double seconds =
        static_cast<double>(kLengthFactor) * declaredSeconds + kLengthSlackSeconds;
    const double packets =
        std::ceil(seconds * static_cast<double>(samplesPerSecond) / minPacketSamples) + 1;
    // A length of ages is no limit worth the name.
    if (!(packets < 9.0e18)) return std::nullopt;
    return static_cast<std::uint64_t>(packets);
}

// The note for a track of `held` packets cut to `kept`.
[[nodiscard]] inline std::string LeftOutNote(std::uint64_t held, double declaredSeconds,
                                             std::uint64_t kept) {
    return "the audio track holds " + std::to_string(held) + " packets, more than a film of " +
           std::to_string(std::lround(declaredSeconds)) + " s can hold (at most " +
           std::to_string(kept) + "); the " + std::to_string(held - kept) +
           " after them are left out as damage";
}

// The note for a track whose listing stopped after `kept` packets and one
// more, the rest of the file unread: how many more it holds is not known.
[[nodiscard]] inline std::string LeftOutUncountedNote(double declaredSeconds, std::uint64_t kept) {
    return "the audio track holds more packets than a film of " +
           std::to_string(std::lround(declaredSeconds)) + " s can hold (at most " +
           std::to_string(kept) + "); those after them are left out as damage, unread";
}

}  // namespace vexlo::packets_by_length
