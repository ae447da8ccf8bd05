#pragma once
// An index of the keys of a long list (a history of 100 000 files), by their
// place in the list. The keys stay in the list; the index holds places and
// hashes in one flat table, so filling it allocates nothing per key (a node
// per key made the standard maps' cost on a long load mostly the allocator's).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class KeyIndex {
public:
    static constexpr std::size_t kNone = std::size_t(-1);

    explicit KeyIndex(std::size_t expected = 0) { grow(expected); }

    // The place of an earlier key equal to `key`, or kNone after recording
    // `key` at `place`. `key_at(i)` gives the key at place i.
    template <class KeyAt>
    std::size_t find_or_add(std::string_view key, std::size_t place, const KeyAt &key_at)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow(count_ + 1);
        const std::uint32_t h = hash(key);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (s.place_plus_one == 0) {
                s.place_plus_one = std::uint32_t(place + 1);
                s.hash = h;
                ++count_;
                return kNone;
            }
            if (s.hash == h && key_at(s.place_plus_one - 1) == key)
                return s.place_plus_one - 1;
        }
    }

private:
    struct Slot {
        std::uint32_t place_plus_one = 0;  // 0: empty
        std::uint32_t hash = 0;
    };

    static std::uint32_t hash(std::string_view key)
    {
        const std::size_t h = std::hash<std::string_view>()(key);
        return std::uint32_t(h ^ (h >> 32));
    }

    void grow(std::size_t wanted)
    {
        std::size_t size = 16;
        while (size < wanted * 2)
            size *= 2;
        if (size <= slots_.size())
            return;
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(size, Slot());
        const std::size_t mask = size - 1;
        for (const Slot &s : old) {
            if (s.place_plus_one == 0)
                continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].place_plus_one != 0)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};
