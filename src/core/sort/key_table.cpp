#include "core/sort/key_table.h"

#include <algorithm>
#include <bit>

#include "core/sort/pivot_random.h"

namespace th::sort {

void KeyTable::resize(unsigned slot_bits) {
    const std::size_t slots = std::size_t{1} << slot_bits;
    if (keys_.size() != slots) {
        // The keys are not cleared: the numbering's (512 KB) would cost
        // their clearing at every call, and only slots holding an index are
        // read.
        keys_ = ScratchArray<Key>(slots);
        index_ = ScratchArray<std::uint16_t>(slots);
    }
    mask_ = slots - 1;
    shift_ = 64 - slot_bits;
    count_ = 0;
    std::fill(index_.data(), index_.data() + slots, kAbsent);
}

// With about the square of the keys' count in slots, a random multiplier
// gives each key a slot of its own more often than not. Every free slot
// then holds the first key, so that a key is placed exactly when its slot
// holds it: a look needs no test of the slot's index.
bool KeyTable::place(std::span<const Key> keys) {
    resize(static_cast<unsigned>(std::clamp<std::size_t>(2 * std::bit_width(keys.size()), 6, 14)));
    max_probes_ = 1;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (place_under(keys, hash_multiplier()) == 0) {
            for (std::size_t h = 0; h <= mask_; ++h)
                if (index_[h] == kAbsent) keys_[h] = keys.front();
            count_ = keys.size();
            return true;
        }
    }
    return false;
}

void KeyTable::start_numbering(unsigned slot_bits, std::size_t max_probes) {
    resize(slot_bits);
    by_index_ = ScratchArray<Key>((mask_ + 1) / 2);
    max_probes_ = max_probes;
    multiplier_ = hash_multiplier();
}

std::size_t KeyTable::place_under(std::span<const Key> keys, std::uint64_t multiplier) noexcept {
    multiplier_ = multiplier;
    std::fill(index_.data(), index_.data() + mask_ + 1, kAbsent);
    std::size_t farthest = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::size_t h = slot(keys[i]);
        std::size_t past = 0;
        for (; index_[h] != kAbsent; h = (h + 1) & mask_)
            if (++past == max_probes_) return max_probes_;
        farthest = std::max(farthest, past);
        keys_[h] = keys[i];
        index_[h] = static_cast<std::uint16_t>(i);
    }
    return farthest;
}

bool KeyTable::holds_all(const Key* keys, std::size_t m) const noexcept {
    const Key* slots = keys_.data();
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < m; ++i) differ |= slots[slot(keys[i])] ^ keys[i];
    return differ == 0;
}

bool KeyTable::indices(const Key* keys, std::size_t m, std::uint64_t* out) const noexcept {
    const Key* slots = keys_.data();
    const std::uint16_t* index = index_.data();
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t at = slot(keys[i]);
        differ |= slots[at] ^ keys[i];
        out[i] = index[at];
    }
    return differ == 0;
}

}  // namespace th::sort
