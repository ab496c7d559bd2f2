// The one hashed table of distinct keys in the sorts. A key's slot is the
// top bits of its product with a multiplier drawn for each table from a
// seed no input can know (hash_multiplier): drawn from the keys, or fixed,
// it could be learnt, and keys built to clash under it would form one
// probe chain that every element walked. A key lies at most a bounded
// number of slots past its own (linear probing), so that no set of keys
// costs a look more than that; where the keys would lie farther, the table
// gives up and its caller takes another route, to the same bytes.
//
// Two uses, each its own way of filling the table:
// - place: a few keys (unique's, the sample sort's splitters), each in a
//   slot of its own, so that a block of elements is looked up without a
//   branch (holds_all, indices);
// - number_each: argsort's numbering of up to some ten thousand keys, each
//   given the next index as it first comes (found or added in one look).
//
//     KeyTable table;
//     if (table.place(keys) && table.indices(block, m, index)) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/storage.h"

namespace th::sort {

class KeyTable {
public:
    using Key = std::uint64_t;
    // At most this many keys for place.
    static constexpr std::size_t kMaxKeys = 256;
    // The index a finder and number_each give a key they do not have.
    static constexpr std::uint16_t kAbsent = 0xFFFF;

    // Places the distinct keys, 0 < keys.size() <= kMaxKeys, keys[i] with
    // the index i, each in a slot of its own. False when no multiplier
    // tried gives every key a slot of its own.
    bool place(std::span<const Key> keys);

    // Whether every key of keys[0, m) was placed (by place).
    bool holds_all(const Key* keys, std::size_t m) const noexcept;

    // The index of each key of keys[0, m) in out[0, m); false, with out
    // unspecified, when one was not placed (by place).
    bool indices(const Key* keys, std::size_t m, std::uint64_t* out) const noexcept;

    // Whether the key was placed (by place).
    bool holds(Key key) const noexcept { return keys_[slot(key)] == key; }

    // The lookup of keys in the table (after number_each),
    // with the table's fields in a value of its own: a loop that stores
    // what it finds (64-bit integers, as some of the fields are) keeps them
    // in registers rather than reading them again at every key.
    struct Finder {
        const Key* keys;
        const std::uint16_t* index;
        std::uint64_t multiplier;
        unsigned shift;
        std::size_t mask, max_probes;

        // The index of the key, or kAbsent.
        std::uint16_t operator()(Key key) const noexcept {
            std::size_t h = (key * multiplier) >> shift;
            for (std::size_t probe = 0; probe < max_probes && index[h] != kAbsent; ++probe, h = (h + 1) & mask)
                if (keys[h] == key) return index[h];
            return kAbsent;
        }
    };
    Finder finder() const noexcept { return {keys_.data(), index_.data(), multiplier_, shift_, mask_, max_probes_}; }

    // Empties the table into 2^SlotBits slots, then numbers key_at(i) for
    // i in [0, n) in turn, handing each key's index (the next one when the
    // key is new) to to(i, index); false at the first key the table has no
    // room for: it is half full, or the key would lie MaxProbes or more
    // slots past its own. The table's fields are read once, into locals
    // that its stores cannot be taken to change, and its shape is a
    // constant of the loop: read from the fields, it leaves too few
    // registers, and the loop reloads the multiplier, the length and the
    // caller's output from the stack at every key (some 4% of argsort's
    // time on a thousand keys, each repeated).
    template <unsigned SlotBits, std::size_t MaxProbes, class KeyAt, class To>
    bool number_each(std::size_t n, const KeyAt& key_at, const To& to) {
        start_numbering(SlotBits, MaxProbes);
        Key* const keys = keys_.data();
        std::uint16_t* const index = index_.data();
        Key* const by_index = by_index_.data();
        const std::uint64_t multiplier = multiplier_;
        constexpr unsigned shift = 64 - SlotBits;
        constexpr std::size_t mask = (std::size_t{1} << SlotBits) - 1, max_probes = MaxProbes, most = (mask + 1) / 2;
        std::size_t count = count_;
        bool room = true;
        for (std::size_t i = 0; i < n && room; ++i) {
            const Key key = key_at(i);
            std::size_t h = (key * multiplier) >> shift;
            std::uint16_t found = kAbsent;
            for (std::size_t probe = 1; index[h] != kAbsent; ++probe, h = (h + 1) & mask) {
                if (keys[h] == key) {
                    found = index[h];
                    break;
                }
                if (probe == max_probes) break;
            }
            if (found == kAbsent) {
                if (index[h] != kAbsent || count == most) {
                    room = false;
                    break;
                }
                keys[h] = key;
                index[h] = static_cast<std::uint16_t>(count);
                by_index[count] = key;
                found = static_cast<std::uint16_t>(count++);
            }
            to(i, found);
        }
        count_ = count;
        return room;
    }

    // The keys numbered (by number_each), in the order of their indices.
    std::vector<Key> keys_by_index() const { return {by_index_.data(), by_index_.data() + count_}; }

private:
    std::size_t slot(Key key) const noexcept { return (key * multiplier_) >> shift_; }
    // 2^slot_bits slots, none holding an index; their keys are left as
    // they are, the slots with no index never read.
    void resize(unsigned slot_bits);
    // Empties the table into 2^slot_bits slots for number_each, keys lying
    // fewer than max_probes slots past their own.
    void start_numbering(unsigned slot_bits, std::size_t max_probes);
    // The keys placed by linear probing under `multiplier`: how far past
    // its own slot the farthest lies, or max_probes_ when one would lie
    // that far or farther.
    std::size_t place_under(std::span<const Key> keys, std::uint64_t multiplier) noexcept;

    std::uint64_t multiplier_ = 1;
    unsigned shift_ = 64;
    std::size_t mask_ = 0;  // the slots' count less one
    std::size_t max_probes_ = 1;
    std::size_t count_ = 0;
    ScratchArray<Key> keys_{0};
    ScratchArray<std::uint16_t> index_{0};
    ScratchArray<Key> by_index_{0};  // numbering: the keys as they came
};

}  // namespace th::sort
