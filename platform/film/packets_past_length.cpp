#include "platform/film/packets_past_length.h"

#include <cstdint>
#include <optional>

#include "platform/base/packets_by_length.h"

namespace vexlo::film {

void KeepPacketsTheLengthAllows(const FilmTrack& track, double declaredSeconds,
                                PacketTable& table) {
    namespace bound = packets_by_length;
    std::optional<std::uint64_t> limit;
    if (track.codecShortName == "vorbis" && track.samplesPerSecond > 0)
        limit =
            bound::MostPackets(declaredSeconds, static_cast<std::uint64_t>(track.samplesPerSecond),
                               bound::kVorbisMinPacketSamples);
    else if (track.codecShortName == "opus")
        // Opus counts its samples at 48 kHz whatever rate the track names.
        limit = bound::MostPackets(declaredSeconds, bound::kOpusSamplesPerSecond,
                                   bound::kOpusMinPacketSamples);
    if (!limit || table.packets.size() <= *limit) return;
    const auto kept = static_cast<std::size_t>(*limit);
    table.notes.push_back(bound::LeftOutNote(table.packets.size(), declaredSeconds, kept));
    table.packets.resize(kept);
}

}  // namespace vexlo::film
