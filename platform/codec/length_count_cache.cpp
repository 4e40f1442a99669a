// The counts kept for the process (length_count_cache.h): a short list, the
// least recently used dropped, behind one lock.
#include "platform/codec/length_count_cache.h"

#include "platform/codec/converting_stream.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vexlo::codec {
namespace {

struct Kept {
    CountKey key;
    std::uint64_t age = 0;  // when it was kept or last used
    SettledCount count;
};

struct Cache {
    std::mutex lock;
    std::vector<Kept> kept;
    std::uint64_t clock = 0;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::atomic<std::uint64_t> passes{0};

}  // namespace

std::uint64_t PacketBeginsDigest(std::span<const std::uint64_t> begins) {
    std::uint64_t digest = 0x9e3779b97f4a7c15;
    const auto mix = [&digest](std::uint64_t value) {
        digest ^= value + 0x9e3779b97f4a7c15 + (digest << 6) + (digest >> 2);
        digest *= 0xbf58476d1ce4e5b9;
        digest ^= digest >> 31;
    };
    mix(begins.size());
    for (const std::uint64_t begin : begins) mix(begin);
    return digest;
}

std::optional<SettledCount> KeptCount(const CountKey& key) {
    Cache& cache = TheCache();
    const std::lock_guard hold(cache.lock);
    for (Kept& kept : cache.kept)
        if (kept.key == key) {
            kept.age = ++cache.clock;
            return kept.count;
        }
    return std::nullopt;
}

void KeepCount(const CountKey& key, const SettledCount& count) {
    if (count.index.offsets.size() > kMaxKeptIndexPackets ||
        count.index.firstFrames.size() > kMaxKeptIndexPackets)
        return;
    Kept copy{key, 0, count};  // outside the lock: the copy may take a few milliseconds
    Cache& cache = TheCache();
    const std::lock_guard hold(cache.lock);
    copy.age = ++cache.clock;
    for (Kept& kept : cache.kept)
        if (kept.key == key) {
            kept = std::move(copy);
            return;
        }
    if (cache.kept.size() < kMaxKeptCounts) {
        cache.kept.push_back(std::move(copy));
        return;
    }
    Kept* oldest = &cache.kept.front();
    for (Kept& kept : cache.kept)
        if (kept.age < oldest->age) oldest = &kept;
    *oldest = std::move(copy);
}

void CountCountingPass() { passes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vexlo::codec

namespace vexlo {

std::uint64_t LengthCountingPassesRun() { return codec::passes.load(std::memory_order_relaxed); }

}  // namespace vexlo
