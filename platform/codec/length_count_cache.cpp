// The counts kept for the process (length_count_cache.h): a short list, the
// least recently used dropped, behind one lock.
#include "platform/codec/length_count_cache.h"

#include "platform/base/kept_by_age.h"
#include "platform/codec/converting_stream.h"

#include <atomic>
#include <utility>

namespace vexlo::codec {
namespace {

// Looks up and stores settled counts in one cache shared by the whole process, built on first use
// (C++ makes that safe when several threads arrive at once), and tallies the counting passes in a
// counter of its own.
KeptByAge<CountKey, SettledCount, kMaxKeptCounts>& TheCache() {
    static KeptByAge<CountKey, SettledCount, kMaxKeptCounts> cache;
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
    // The number of boundaries goes in first and each value is then mixed into the state left by
    // those before it, so their order counts too.
    mix(begins.size());
    for (const std::uint64_t begin : begins) mix(begin);
    return digest;
}

std::optional<SettledCount> KeptCount(const CountKey& key) { return TheCache().Find(key); }

void KeepCount(const CountKey& key, const SettledCount& count) {
    // A count with a larger index is dropped without an error, so callers cannot rely on KeptCount
    // finding what they handed in.
    if (count.index.offsets.size() > kMaxKeptIndexPackets ||
        count.index.firstFrames.size() > kMaxKeptIndexPackets)
        return;
    TheCache().Keep(key, count);
}

void CountCountingPass() { passes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace vexlo::codec

namespace vexlo {

std::uint64_t LengthCountingPassesRun() { return codec::passes.load(std::memory_order_relaxed); }

}  // namespace vexlo
