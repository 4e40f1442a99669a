#include "platform/film/packets_past_length.h"

#include "platform/base/packets_by_length.h"

namespace vexlo::film {

std::optional<std::uint64_t> MostPacketsFor(const FilmTrack& track, double declaredSeconds) {
    namespace bound = packets_by_length;
    if (track.codecShortName == "vorbis" && track.samplesPerSecond > 0)
        return bound::MostPackets(declaredSeconds,
                                  static_cast<std::uint64_t>(track.samplesPerSecond),
                                  bound::kVorbisMinPacketSamples);
    if (track.codecShortName == "opus")
        // Opus counts its samples at 48 kHz whatever rate the track names.
        return bound::MostPackets(declaredSeconds, bound::kOpusSamplesPerSecond,
                                  bound::kOpusMinPacketSamples);
    return std::nullopt;
}

void KeepPacketsTheLengthAllows(const FilmTrack& track, double declaredSeconds,
                                PacketTable& table) {
    namespace bound = packets_by_length;
    const std::optional<std::uint64_t> limit = MostPacketsFor(track, declaredSeconds);
    if (!limit || table.packets.size() <= *limit) return;
    const auto kept = static_cast<std::size_t>(*limit);
    table.notes.push_back(table.stoppedEarly
                              ? bound::LeftOutUncountedNote(declaredSeconds, kept)
                              : bound::LeftOutNote(table.packets.size(), declaredSeconds, kept));
    table.packets.resize(kept);
    table.timing.discardEnd = 0;
}

}  // namespace vexlo::film
