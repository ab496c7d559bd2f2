// A table of a few distinct keys, each in a slot of its own that a
// multiply and a shift find: a key is one of them when its slot holds it.
// The inputs of a sort or a unique with few distinct keys are served by it
// a block at a time, one look per element, where a search would compare
// each element with several keys.
//
//     KeyTable table;
//     if (table.place(keys) && table.indices(block, m, index)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace th::sort {

class KeyTable {
public:
    // At most this many keys.
    static constexpr std::size_t kMaxKeys = 256;

    // Places the distinct keys, 0 < keys.size() <= kMaxKeys, keys[i] with
    // the index i. False when no multiplier tried gives every key a slot of
    // its own.
    bool place(std::span<const std::uint64_t> keys);

    // Whether every key of keys[0, m) was placed.
    bool holds_all(const std::uint64_t* keys, std::size_t m) const noexcept;

    // The index of each key of keys[0, m) in out[0, m); false, with out
    // unspecified, when one was not placed.
    bool indices(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

    // Whether the key was placed.
    bool holds(std::uint64_t key) const noexcept { return slots_[slot(key)] == key; }

private:
    std::size_t slot(std::uint64_t key) const noexcept { return (key * multiplier_) >> (64 - slot_bits_); }

    std::uint64_t multiplier_ = 1;
    unsigned slot_bits_ = 0;
    std::vector<std::uint64_t> slots_;  // every free slot holds a placed key, which no other key equals
    std::vector<std::uint8_t> index_;
};

}  // namespace th::sort
