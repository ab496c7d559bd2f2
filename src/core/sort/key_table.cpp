#include "core/sort/key_table.h"

#include <algorithm>
#include <bit>

#include "core/sort/pivot_random.h"

namespace th::sort {

// With about the square of the keys' count in slots, a random multiplier
// gives each key a slot of its own more often than not. The multipliers
// come from a seed no input can know (hash_multiplier): drawn from the
// first key, they could be learnt, and keys built to clash under each of
// them would keep their inputs off the table.
bool KeyTable::place(std::span<const std::uint64_t> keys) {
    slot_bits_ = static_cast<unsigned>(std::clamp<std::size_t>(2 * std::bit_width(keys.size()), 6, 14));
    slots_.resize(std::size_t{1} << slot_bits_);
    index_.resize(slots_.size());
    std::vector<bool> taken(slots_.size());
    for (int attempt = 0; attempt < 16; ++attempt) {
        multiplier_ = hash_multiplier();
        std::fill(slots_.begin(), slots_.end(), keys.front());
        std::fill(taken.begin(), taken.end(), false);
        bool clash = false;
        for (std::size_t i = 0; i < keys.size() && !clash; ++i) {
            const std::size_t at = slot(keys[i]);
            clash = taken[at];
            taken[at] = true;
            slots_[at] = keys[i];
            index_[at] = static_cast<std::uint8_t>(i);
        }
        if (!clash) return true;
    }
    return false;
}

bool KeyTable::holds_all(const std::uint64_t* keys, std::size_t m) const noexcept {
    const std::uint64_t* slots = slots_.data();
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < m; ++i) differ |= slots[slot(keys[i])] ^ keys[i];
    return differ == 0;
}

bool KeyTable::indices(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    const std::uint64_t* slots = slots_.data();
    const std::uint8_t* index = index_.data();
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = slot(keys[i]);
        differ |= slots[at] ^ keys[i];
        out[i] = index[at];
    }
    return differ == 0;
}

}  // namespace th::sort
