// The layouts and packet tables kept for the process (packet_table_cache.h): two slots,
// the older one replaced, behind one lock.
#include "platform/film/packet_table_cache.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vexlo::film {
namespace {

struct Kept {
    FileIdentity identity;
    std::size_t track = 0;
    std::uint64_t age = 0;  // when it was kept or last used; 0: the slot is free
    KeptFilm film;
};

struct Cache {
    std::mutex lock;
    std::array<Kept, 2> slots;
    std::uint64_t clock = 0;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::atomic<std::uint64_t> listed{0};

}  // namespace

std::optional<KeptFilm> KeptFilmTrack(const FileIdentity& identity, std::size_t track) {
    Cache& cache = TheCache();
    const std::lock_guard hold(cache.lock);
    for (Kept& kept : cache.slots)
        if (kept.age != 0 && kept.track == track && kept.identity == identity) {
            kept.age = ++cache.clock;
            return kept.film;
        }
    return std::nullopt;
}

void KeepFilmTrack(const FileIdentity& identity, std::size_t track, const FilmLayout& layout,
                   const PacketTable& table) {
    if (table.stored.size() > kMaxKeptStoredBytes) return;
    KeptFilm copy{layout, table};  // outside the lock: the copy may take a few milliseconds
    Cache& cache = TheCache();
    const std::lock_guard hold(cache.lock);
    Kept* slot = &cache.slots[0];
    for (Kept& kept : cache.slots) {
        if (kept.age != 0 && kept.track == track && kept.identity == identity) {
            slot = &kept;
            break;
        }
        if (kept.age < slot->age) slot = &kept;
    }
    slot->identity = identity;
    slot->track = track;
    slot->age = ++cache.clock;
    slot->film = std::move(copy);
}

std::uint64_t PacketTablesListed() { return listed.load(std::memory_order_relaxed); }
void CountPacketTableListed() { listed.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vexlo::film
