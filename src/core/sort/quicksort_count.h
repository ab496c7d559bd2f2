// The quicksort's count of a piece of a few distinct keys (quicksort.h):
// the pivot's sample shows how many distinct keys a piece holds, and a
// piece of at most kPieceFewKeys is counted into place instead of split.
// Like quicksort.h, which it serves: written over a vector kind S, with no
// instruction-set attribute of its own and internal linkage, for a file
// that includes it under its `#pragma GCC target`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/sort/routes.h"

namespace th::sort::quicksort {
namespace {

// A piece of a few distinct keys is counted rather than partitioned: the
// quicksort would pass over it once per split among them, where counting
// reads it once and writes it once. Equal keys are the same bits, so the
// keys written back from their counts are the sorted piece's bytes. The
// pivot's sample tells whether to try, for the whole input and for each
// long piece a split leaves (ties spread over many keys come down to a few
// per piece after a few splits). A key the sample missed (rare ones mostly
// are) takes a free place in the count when one is left, and its block is
// counted again; the try stops at the first block holding more, having
// written nothing, so a wrong guess costs at most one read and a few
// blocks.
constexpr std::size_t kCountBlock = 1024;  // keys counted between checks, a whole number of vectors

// The keys of a[0, n) counted against keys[0, used), distinct, to which
// keys missing there are added up to kCount in all; false at the first
// block with a key beyond those. counts[j]: how many equal keys[j].
template <class S, std::size_t kCount>
bool count_keys(const typename S::Key* a, std::size_t n, typename S::Key* keys, std::size_t& used,
                std::size_t* counts) {
    using Key = typename S::Key;
    using Vec = typename S::Vec;
    Vec key[kCount], count[kCount];
    // counts[j] plus the lanes of count[j] count keys[j]; places not yet
    // taken compare with keys[0], their counts unread.
    auto clear = [&] {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kCount; ++j) {
            key[j] = S::broadcast(keys[j < used ? j : 0]);
            count[j] = S::broadcast(Key{});
        }
    };
    std::fill(counts, counts + kCount, 0);
    clear();
    // A key not yet counted takes the next place; false when none is left.
    auto add = [&](Key k) {
        if (std::find(keys, keys + used, k) != keys + used) return true;
        if (used == kCount) return false;
        key[used] = S::broadcast(k);
        keys[used++] = k;
        return true;
    };
    const std::size_t whole = n - n % S::kLanes;
    std::size_t seen[kCount] = {};  // the lanes' totals at the last check
    for (std::size_t i = 0; i < whole;) {
        const std::size_t from = i, end = std::min(whole, i + kCountBlock);
        for (; i < end; i += S::kLanes) {
            const Vec v = S::load(a + i);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < kCount; ++j) count[j] = S::count_equal(count[j], v, key[j]);
        }
        std::size_t now[kCount], total = 0;
        for (std::size_t j = 0; j < used; ++j) {
            now[j] = S::lanes_total(count[j]);
            total += now[j] - seen[j];
        }
        if (total == i - from) {
            std::copy(now, now + used, seen);
            continue;
        }
        // Keys the count does not hold: the vectors of the block that hold
        // one add theirs, and the block is counted again.
        for (std::size_t j = 0; j < used; ++j) counts[j] += seen[j];
        for (std::size_t t = from; t < end; t += S::kLanes) {
            const Vec v = S::load(a + t);
            Vec matched = S::broadcast(Key{});
            for (std::size_t j = 0; j < used; ++j) matched = S::count_equal(matched, v, key[j]);
            if (S::lanes_total(matched) == S::kLanes) continue;
            for (std::size_t l = 0; l < S::kLanes; ++l)
                if (!add(a[t + l])) return false;
        }
        clear();
        std::fill(seen, seen + kCount, 0);
        i = from;
    }
    for (std::size_t j = 0; j < used; ++j) counts[j] += S::lanes_total(count[j]);
    for (std::size_t t = whole; t < n; ++t) {
        if (!add(a[t])) return false;
        ++counts[std::find(keys, keys + used, a[t]) - keys];
    }
    return true;
}

// Sorts a[0, n) by counting when it holds the keys keys[0, used)
// (ascending, at most kPieceFewKeys; keys has room for kPieceFewKeys) and no more
// than the count has room for; false, with a[0, n) unchanged, otherwise.
template <class S>
bool count_into_place(typename S::Key* a, std::size_t n, typename S::Key* keys, std::size_t used) {
    std::size_t counts[kPieceFewKeys];
    // Four compares per vector for up to two keys seen, six for up to
    // four, leaving room for two that the sample missed, else eight.
    const bool counted = used <= 2   ? count_keys<S, 4>(a, n, keys, used, counts)
                         : used <= 4 ? count_keys<S, 6>(a, n, keys, used, counts)
                                     : count_keys<S, kPieceFewKeys>(a, n, keys, used, counts);
    if (!counted) return false;
    // Keys added while counting follow those of the sample, ascending.
    for (std::size_t j = 1; j < used; ++j)
        for (std::size_t t = j; t > 0 && keys[t] < keys[t - 1]; --t) {
            std::swap(keys[t], keys[t - 1]);
            std::swap(counts[t], counts[t - 1]);
        }
    for (std::size_t j = 0; j < used; ++j) a = std::fill_n(a, counts[j], keys[j]);
    return true;
}

// How many distinct keys the sorted sample[0, count) holds, moved to its
// front (where the count of them takes its keys), when at most kPieceFewKeys;
// past that, some number above it (random keys stop the look within a
// few).
template <class S>
std::size_t few_distinct(typename S::Key* sample, std::size_t count) noexcept {
    std::size_t used = 1;
    for (std::size_t i = 1; i < count && used <= kPieceFewKeys; ++i)
        if (sample[i] != sample[used - 1]) sample[used++] = sample[i];
    return used;
}

}  // namespace
}  // namespace th::sort::quicksort
