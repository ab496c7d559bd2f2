// Argsort's items: the key of a value and its place in a range, one 64-bit
// integer each, which any integer sort (the vector sort) orders as the
// keys' stable order; and that sort, settling the few groups whose keys
// the items could not hold whole.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/sort/vector_sort.h"

namespace th::sort::arg_items {

using Key = std::uint64_t;

// The keys of a range of m, all within [lo, hi], sort as one 64-bit item
// each: the key less lo, shifted right as far as needed to leave `bits`
// bits below it for the key's place in the range in input order. Items are
// distinct, so any integer sort puts them in one order: the keys' stable
// order, except that keys whose shifted bits are equal fall in input order
// whatever their low bits; those groups are settled by their full keys
// after (sort_items). A range of keys that lie close together needs no
// shift; where one is needed, few keys share their high bits.
//
// Items that fill fewer than 62 bits are lifted by 2^62, which keeps their
// order: the vector sort of keys sets the keys below 2^52 aside, with a
// copy and a sort of their own (key_forms.h), and the items of a narrow
// range, all of them there, would take that copy's memory on every thread
// of the pool (values near +-DBL_MAX at 10^7: 131 MB at the peak lifted,
// as uniform draws take, against 151 MB unlifted).
struct ItemForm {
    Key lo = 0;
    unsigned shift = 0;
    unsigned bits = 0;
    Key lift = 0;
    std::size_t base = 0;  // where the range starts in the result
    bool exact = true;     // no key loses a set bit to the shift: no group to settle

    Key item(Key key, std::uint64_t place) const noexcept { return (((key - lo) >> shift) << bits | place) + lift; }
    std::uint64_t place(Key item) const noexcept { return item & ((std::uint64_t{1} << bits) - 1); }
    bool same_shifted(Key a, Key b) const noexcept { return a >> bits == b >> bits; }
};

// `equal_low`: how many low bits every key shares with lo, when known
// (integers and other doubles of short fractions end in zeros): a shift
// past them drops nothing, and no group needs its full keys read back
// from the values, one random read each.
inline ItemForm item_form(Key lo, Key hi, std::size_t m, std::size_t base, unsigned equal_low = 0) {
    ItemForm form;
    form.lo = lo;
    form.base = base;
    form.bits = static_cast<unsigned>(std::bit_width(m > 1 ? m - 1 : 0));
    const unsigned room = 64 - form.bits;
    const auto width = static_cast<unsigned>(std::bit_width(hi - lo));
    form.shift = width > room ? width - room : 0;
    form.exact = form.shift <= equal_low;
    if (width + form.bits < 62) form.lift = Key{1} << 62;
    return form;
}

template <class FullKey>
void sort_items(Key* items, std::size_t m, const ItemForm& form, const FullKey& full_key);

// The full keys of a group by place, held while it settles: one type at
// every depth of settling.
struct KeysHeld {
    const Key* keys;
    Key operator()(std::uint64_t place) const noexcept { return keys[place]; }
};

// Groups of up to this many settle by a sort of (key, item) pairs.
constexpr std::size_t kSmallGroup = 32;

// A group of items with equal shifted keys, in input order, put in the
// order of their full keys (the items' own order among equal keys). The
// group's keys span less than the bits its items dropped, and its own
// items, formed from its own bounds with its own places, drop fewer: a
// large group is sorted as a range of its own, until nothing is dropped.
template <class FullKey>
void settle(Key* items, std::size_t g, const ItemForm& form, const FullKey& full_key) {
    Key lo = std::numeric_limits<Key>::max(), hi = 0;
    bool ordered = true;
    Key before = 0;
    for (std::size_t k = 0; k < g; ++k) {
        const Key key = full_key(form.place(items[k]));
        ordered &= k == 0 || before <= key;
        before = key;
        lo = std::min(lo, key);
        hi = std::max(hi, key);
    }
    if (ordered) return;
    if (g <= kSmallGroup) {
        Keyed group[kSmallGroup];
        for (std::size_t k = 0; k < g; ++k) group[k] = Keyed{full_key(form.place(items[k])), items[k]};
        std::sort(group, group + g,
                  [](const Keyed& x, const Keyed& y) { return x.key < y.key || (x.key == y.key && x.pos < y.pos); });
        for (std::size_t k = 0; k < g; ++k) items[k] = group[k].pos;
        return;
    }
    const std::vector<Key> members(items, items + g);
    std::vector<Key> keys(g);
    std::vector<Key> own(g);
    const ItemForm tight = item_form(lo, hi, g, 0);
    for (std::size_t k = 0; k < g; ++k) {
        keys[k] = full_key(form.place(members[k]));
        own[k] = tight.item(keys[k], k);
    }
    sort_items(own.data(), g, tight, KeysHeld{keys.data()});
    for (std::size_t k = 0; k < g; ++k) items[k] = members[tight.place(own[k])];
}

// A range's m items into the stable order of their keys.
template <class FullKey>
void sort_items(Key* items, std::size_t m, const ItemForm& form, const FullKey& full_key) {
    if (!std::is_sorted(items, items + m)) vector_sort(items, m);
    if (form.exact) return;
    for (std::size_t i = 1; i < m; ++i) {
        if (!form.same_shifted(items[i - 1], items[i])) [[likely]]
            continue;
        std::size_t end = i + 1;
        while (end < m && form.same_shifted(items[i - 1], items[end])) ++end;
        settle(items + i - 1, end - i + 1, form, full_key);
        i = end;
    }
}

}  // namespace th::sort::arg_items
