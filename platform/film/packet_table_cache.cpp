// The layouts and packet tables kept for the process (packet_table_cache.h): the last two,
// the older one replaced.
#include "platform/film/packet_table_cache.h"

#include "platform/base/kept_by_age.h"

#include <atomic>
#include <utility>

namespace vexlo::film {
namespace {

// A film's track: the file as it was listed, and the track's number.
using TrackKey = std::pair<FileIdentity, std::size_t>;

KeptByAge<TrackKey, KeptFilm, 2>& TheCache() {
    static KeptByAge<TrackKey, KeptFilm, 2> cache;
    return cache;
}

std::atomic<std::uint64_t> listed{0};

}  // namespace

std::optional<KeptFilm> KeptFilmTrack(const FileIdentity& identity, std::size_t track) {
    return TheCache().Find(TrackKey{identity, track});
}

void KeepFilmTrack(const FileIdentity& identity, std::size_t track, const FilmLayout& layout,
                   const PacketTable& table) {
    if (table.stored.size() > kMaxKeptStoredBytes) return;
    TheCache().Keep(TrackKey{identity, track}, KeptFilm{layout, table});
}

std::uint64_t PacketTablesListed() { return listed.load(std::memory_order_relaxed); }
void CountPacketTableListed() { listed.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vexlo::film
