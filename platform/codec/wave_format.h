// What a WAVEFORMATEX record (with its extra bytes) says, read with checks.
// Shared by the stream over a WAVE image, which needs to know what one sample
// of the format is, and the converting stream, which picks a decoder from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/base/own_format_records.h"
#include "platform/base/wave_format_tags.h"
#include "platform/base/win_types.h"

namespace vexlo::codec {

constexpr std::size_t kExtensibleExtraBytes = 22;  // valid bits, channel mask, GUID

struct WaveFormatInfo {
    WORD storedTag = 0;  // wFormatTag as stored (0xFFFE for an extensible record)
    WORD formatTag = 0;  // the real format: the SubFormat's tag for an extensible record
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    DWORD avgBytesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;       // 0 when the record is shorter than 16 bytes
    WORD validBitsPerSample = 0;  // extensible records only; 0 otherwise
    DWORD channelMask = 0;        // extensible records only; 0 otherwise
    // The bytes after the 18-byte header, cbSize clamped to what the record
    // holds. For an extensible record, the bytes after its 22 extra bytes.
    std::span<const std::byte> extra;
};

// Reads the record. Fails (nothing, with the reason in *why) when it is shorter
// than 14 bytes, or extensible with fewer than 22 extra bytes or a SubFormat
// that is not one of the standard format-tag GUIDs.
[[nodiscard]] std::optional<WaveFormatInfo> ParseWaveFormat(std::span<const std::byte> bytes,
                                                            std::string* why);

// Whether the packets of a track in this format cannot be found in its
// bytes: Vorbis packets carry neither a sync word nor a length, so joined
// they cannot be told apart. Such a track is cut where its source says its
// packets begin (AudioBytes::PacketBegins; for a WAVE image, the boundaries
// its block keeps, global_memory.h). `formatTag` is the real format: an
// extensible record's SubFormat tag.
[[nodiscard]] constexpr bool DeliveredAsPackets(WORD formatTag) {
    return formatTag == kWaveFormatVorbis;
}

// Formats whose data is a run of frames of varying size (MPEG audio, AC-3,
// DTS, AAC, and the packets of DeliveredAsPackets formats). Their
// nBlockAlign is no size of anything that lies in the data, so one byte
// counts as one sample of the stream.
[[nodiscard]] bool IsFramedFormat(WORD formatTag);

// The timing of a film track after the record's extra bytes
// (platform/base/own_format_records.h); all 0 when the record has none.
[[nodiscard]] TrackTiming ReadTrackTiming(std::span<const std::byte> record);

// The size in bytes of one sample of a stream in this format: nBlockAlign,
// or 1 for framed formats and for a block align of 0.
[[nodiscard]] std::uint32_t StreamSampleBytes(const WaveFormatInfo& format);

}  // namespace vexlo::codec
