// The packets of a packetised codec (Vorbis, Opus) that a film's declared
// length cannot hold: a hostile Matroska or Ogg file may hold hundreds of
// thousands of tiny packets behind a header that declares seconds, and each
// decodes to a block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/film/film_demuxer.h"

namespace vexlo::film {

// The samples at 48 kHz an Opus packet decodes to, from its first bytes
// (the table of contents and, for a packet of several frames, their count):
// 120 (one 2.5 ms frame) to 5760 (120 ms); 0 when they say nothing valid.
[[nodiscard]] std::uint32_t OpusPacketSamples(std::span<const std::byte> head);

// What the packets of a track may decode to, packet by packet, against what
// a film of its declared length holds (2 x the length + 10 s; see
// packets_by_length.h). A Vorbis packet counts as 32 samples, its least; an
// Opus packet as what its table of contents says, 120 at least. So no more
// packets are admitted than packets_by_length::MostPackets allows, and for
// Opus, whose one- or two-byte packets may each decode to up to 120 ms, no
// more than the length's samples. Other codecs, and a film that declares no
// length, have no limit.
class LengthAllowance {
public:
    LengthAllowance(const FilmTrack& track, double declaredSeconds);
    [[nodiscard]] bool Limited() const { return limit_ != kNone; }
    // Counts the next packet from its first bytes (two are enough); false
    // when the packets before it fill the allowance: it and every packet
    // after it are left out.
    [[nodiscard]] bool Admit(std::span<const std::byte> head);
    // Whether reading each packet's first bytes can change what Admit
    // says, for `packets` packets: not when even the longest packets fit,
    // and not for Vorbis, which is counted by packets only.
    [[nodiscard]] bool NeedsPacketBytes(std::uint64_t packets) const;
    [[nodiscard]] double DeclaredSeconds() const { return declaredSeconds_; }

private:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    bool opus_ = false;
    double declaredSeconds_ = 0;
    std::uint64_t leastSamples_ = 1;
    std::uint64_t limit_ = kNone;  // samples the packets before the last admitted may make
    std::uint64_t spent_ = 0;
};

// Keeps the table's packets that `allowance` admits (reading an Opus
// packet's first bytes from `source` or the table's store where needed),
// and says so in a note when it leaves some out: with their count; or, when
// the pass stopped at the first packet left out (the table's stoppedEarly:
// its last packet, which is dropped), without one. The samples the film's last packet would drop
// at its end are no longer dropped: that packet is not kept.
void KeepPacketsTheLengthAllows(LengthAllowance allowance, ByteSource& source, PacketTable& table);

}  // namespace vexlo::film
