// A few values kept for the life of the process, each under its key, so that
// the later opens of one run find what the first one worked out. When all
// places are taken, the value used longest ago gives way. One lock guards
// the list; the values are copied in and out, so a caller never holds a
// reference into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vexlo {

template <typename Key, typename Value, std::size_t kPlaces>
class KeptByAge {
public:
    [[nodiscard]] std::optional<Value> Find(const Key& key) {
        const std::lock_guard hold(lock_);
        for (Entry& entry : entries_)
            if (entry.key == key) {
                entry.age = ++clock_;
                return entry.value;
            }
        return std::nullopt;
    }

    // `value` is made (copied) by the caller, outside the lock.
    void Keep(const Key& key, Value value) {
        const std::lock_guard hold(lock_);
        const std::uint64_t age = ++clock_;
        for (Entry& entry : entries_)
            if (entry.key == key) {
                entry.age = age;
                entry.value = std::move(value);
                return;
            }
        if (entries_.size() < kPlaces) {
            entries_.push_back(Entry{key, age, std::move(value)});
            return;
        }
        Entry* oldest = &entries_.front();
        for (Entry& entry : entries_)
            if (entry.age < oldest->age) oldest = &entry;
        *oldest = Entry{key, age, std::move(value)};
    }

private:
    struct Entry {
        Key key;
        std::uint64_t age = 0;  // when it was kept or last found
        Value value;
    };

    std::mutex lock_;
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
};

}  // namespace vexlo
