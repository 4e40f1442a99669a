// The lengths the counting passes settled, kept for the process: a run of
// the tool opens a track's converting stream more than once (to plan the
// result, then to convert it), and for Vorbis, Opus and the other codecs
// counted by decoding, each open would otherwise decode the whole track once
// more before the conversion decodes it again.
//
// A count is kept under what it follows from: the track's origin (the file's
// identity as the reader saw it when it opened the file, the track's number
// and its chunks, platform/avi/audio_bytes.h), the source's format record,
// the decoder's settings that change the count, the output rate, and the
// source's byte count and packet boundaries. A file that grew, was rewritten
// or replaced is counted again; a source that is no file's track is never
// kept. At most kMaxKeptCounts are kept (the oldest used dropped first),
// none whose packet index is large. Safe on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/avi/audio_bytes.h"
#include "platform/codec/length_count.h"

namespace vexlo::codec {

// Enough for the jobs of a batch on every core, each between its opens.
inline constexpr std::size_t kMaxKeptCounts = 32;
// A kept index holds at most this many packets (16 bytes each).
inline constexpr std::size_t kMaxKeptIndexPackets = std::size_t{1} << 20;

struct CountKey {
    TrackOrigin origin;
    std::vector<std::byte> format;  // the source's format record as read
    int codecId = 0;
    int framing = 0;
    int counting = 0;
    int packetUnitBytes = 0;
    int bitsPerCodedSample = 0;
    int downmixChannels = 0;
    std::uint32_t skipStart = 0;
    std::uint32_t discardEnd = 0;
    bool atPacketBegins = false;
    int outRate = 0;
    std::uint64_t sourceBytes = 0;
    std::uint64_t packetBeginsDigest = 0;
    friend bool operator==(const CountKey&, const CountKey&) = default;
};

// What a counting pass settled: the output frames it counted (without a
// film track's leading silence) and the packet index it filled.
struct SettledCount {
    std::int64_t frames = 0;
    PacketIndex index;
};

// A digest of a source's packet boundaries, for CountKey.
[[nodiscard]] std::uint64_t PacketBeginsDigest(std::span<const std::uint64_t> begins);

// A copy of the count kept under `key`, if one is. May throw std::bad_alloc.
[[nodiscard]] std::optional<SettledCount> KeptCount(const CountKey& key);

// Keeps a copy of `count` under `key`, in place of the oldest used one when
// all places are taken. May throw std::bad_alloc.
void KeepCount(const CountKey& key, const SettledCount& count);

// Counts a pass that was not found kept (LengthCountingPassesRun,
// converting_stream.h).
void CountCountingPass();

}  // namespace vexlo::codec
