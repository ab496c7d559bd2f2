// The run detector of the sorts: whether keys never fall or never rise
// (a run, whose sort is itself or its reverse), where a first run turns
// into a second, and input nearly in order (a few values out of place,
// which are sorted apart and merged back). Sort, argsort and unique all
// ask it, so the three take the same inputs for runs by the same rule.
//
// Words: a run's "way" is kRising (no key above the next), kFalling (no key
// below the next), kLevel (all keys equal so far: either way may follow)
// or kNoRun. The values "aside" are those the nearly-in-order pass takes
// out of the rising run it keeps.
//
// The templates below hold no instruction-set attribute and have internal
// linkage: quicksort.h includes this header under a file's `#pragma GCC
// target`, as it does its own templates, and an instantiation made for two
// instruction sets must not be merged into one at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sort/routes.h"

namespace th::sort {

inline constexpr int kNoRun = 0;
inline constexpr int kRising = 1;
inline constexpr int kFalling = -1;
inline constexpr int kLevel = 2;

// The way of a run joined with the way of what follows it: kLevel takes
// the other's, and opposite ways end the run.
constexpr int join_ways(int before, int after) noexcept {
    if (before == kLevel) return after;
    if (after == kLevel || after == before) return before;
    return kNoRun;
}

// The way of doubles values[0, n), none of them a NaN, a vector at a time
// on the widest vectors the machine has (AVX2 at least).
int way_of_doubles(const double* values, std::size_t n) noexcept;

// The run of the f64 order's keys (NaN last) that doubles values[0, n)
// begin with: whether its keys never fall, never rise, whether two
// neighbours are equal (then a falling run's stable order is not its
// reverse), and its length (n: the whole input is one run). Read a block
// at a time, branch-free within it; random input stops in its first block.
struct KeyRun {
    bool never_falls = true;
    bool never_rises = true;
    bool ties = false;
    std::size_t length = 0;
};
KeyRun leading_run(const double* values, std::size_t n) noexcept;

// Two runs, values[0, second) of way `first` and values[second, n) of way
// `then`, and how they go together once each is ascending: the first all
// below the second, or the second all below the first (strictly, so that
// no key lies in both); kNone also for input that is not two runs. One run
// is kInOrder with second = n.
struct DisjointRuns {
    std::size_t second;
    int first, then;
    enum Order { kNone, kInOrder, kSwapped } order;
};

// The runs of doubles that come a block at a time (none a NaN): the first
// run's way, and once it turns, where the second begins and its way. A
// third run ends the following: first_way is kNoRun from then on.
struct TwoRuns {
    int first_way = kLevel;
    int second_way = kLevel;
    std::size_t second = 0;  // 0: no second run yet

    // Follows the runs into values[from, kept), the doubles just come,
    // reading them while they are in cache.
    void follow(const double* values, std::size_t from, std::size_t kept) noexcept;
    // The way of the whole input when it is one run, else kNoRun.
    int one_way() const noexcept { return second == 0 ? first_way : kNoRun; }
    // The runs followed through values[0, n), as one run or two disjoint
    // ones.
    DisjointRuns disjoint(const double* values, std::size_t n) const noexcept;
};

// An input nearly in order is foretold by kOrderSample keys at even steps
// that lie in order, as a sample of sorted data with a few swaps mostly
// does; and it is one where at most a kAsideShare-th of the keys go aside.
// The vector sort looks for it from kNearlyInOrderMin keys on (routes.h).
inline constexpr std::size_t kOrderSample = 64;
inline constexpr std::size_t kAsideShare = 32;

namespace runs {
namespace {

// kRising when a[0, n) ascends, kFalling when it descends, kNoRun
// otherwise (kLevel: all keys equal, with kLevelToo), over a vector kind S
// (quicksort.h lists what S brings); a vector at a time, stopping at the
// first vector that shows both. Random keys stop in the first vector; a run
// costs one read.
template <class S, bool kLevelToo = false>
int way_of(const typename S::Key* a, std::size_t n) noexcept {
    unsigned falls = 0, rises = 0;  // lanes seen to fall, to rise
    std::size_t i = 0;
    for (; i + S::kLanes < n; i += S::kLanes) {
        const typename S::Vec x = S::load(a + i), y = S::load(a + i + 1);
        falls |= S::template right_mask<false>(x, y);
        rises |= S::template right_mask<false>(y, x);
        if (falls != 0 && rises != 0) return kNoRun;
    }
    for (; i + 1 < n; ++i) {
        falls |= a[i] > a[i + 1];
        rises |= a[i + 1] > a[i];
    }
    if (kLevelToo && falls == 0 && rises == 0) return kLevel;
    return falls == 0 ? kRising : rises == 0 ? kFalling : kNoRun;
}

// Whether the keys key_at(j * (n / kOrderSample)) lie in order; n at least
// kOrderSample.
template <class KeyAt>
bool sample_in_order(std::size_t n, const KeyAt& key_at) noexcept {
    const std::size_t step = n / kOrderSample;
    auto before = key_at(0);
    for (std::size_t j = 1; j < kOrderSample; ++j) {
        const auto key = key_at(j * step);
        if (key < before) return false;
        before = key;
    }
    return true;
}

// The pass over an input nearly in order: the items that never fall, by
// key_of, are kept in kept[0, count), item_at(i) for i in [0, n) in turn;
// an item below the last one kept takes that one out with it, since either
// may be the one out of place (a large key come early, or a small one
// late), and stays when it then follows the one before. Those taken out go
// to aside[0, taken) as aside_of makes them. False as soon as more than
// n / kAsideShare are aside: the input is not nearly in order, and kept and
// aside then hold the items seen so far, each once. `kept` may be the
// input itself when item_at reads it (the kept never pass the item read).
template <class Item, class Aside, class ItemAt, class KeyOf, class AsideOf>
bool keep_rising(std::size_t n, const ItemAt& item_at, const KeyOf& key_of, const AsideOf& aside_of, Item* kept,
                 std::size_t& count, Aside* aside, std::size_t& taken) {
    const std::size_t most = n / kAsideShare;
    count = 0;
    taken = 0;
    if (n == 0) return true;
    kept[count++] = item_at(0);
    auto last = key_of(kept[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const Item item = item_at(i);
        const auto key = key_of(item);
        if (!(key < last)) {
            kept[count++] = item;
            last = key;
            continue;
        }
        aside[taken++] = aside_of(kept[--count]);
        if (count == 0 || !(key < key_of(kept[count - 1]))) {
            kept[count++] = item;
            last = key;
        } else {
            aside[taken++] = aside_of(item);
            last = key_of(kept[count - 1]);
        }
        if (taken > most) return false;
    }
    return true;
}

// The kept items and those aside, both in order, merged into to[0, count +
// taken) from the back: a kept item goes after an aside one when
// kept_after(kept item, aside one) (its key above, or equal and its place
// later), item_of turning an aside one into an item. `to` may be `kept`.
template <class Item, class Aside, class KeptAfter, class ItemOf>
void merge_aside(const Item* kept, std::size_t count, const Aside* aside, std::size_t taken, Item* to,
                 const KeptAfter& kept_after, const ItemOf& item_of) {
    std::size_t k = count, j = taken, at = count + taken;
    while (j != 0) {
        if (k != 0 && kept_after(kept[k - 1], aside[j - 1]))
            to[--at] = kept[--k];
        else
            to[--at] = item_of(aside[--j]);
    }
    if (to != kept)
        while (k != 0) to[--at] = kept[--k];
}

}  // namespace
}  // namespace runs
}  // namespace th::sort
