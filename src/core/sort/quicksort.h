// The quicksort of the vector sorts (quicksort_avx2.cpp,
// quicksort_avx512.cpp), over a vector kind S that brings the width, its
// operations and the sort of short pieces. Partitions run a vector at a time; pieces of at most
// S::kSmall keys go to S's network in registers.
//
// These templates hold no instruction-set attribute of their own: a file
// includes this header under its `#pragma GCC target`, so that they compile
// for its instruction set and S's operations inline into them. The
// standard headers below are included before that pragma by the including
// file too, so that nothing of the standard library is compiled for it,
// and the templates have internal linkage: the same instantiation made for
// two instruction sets must not be merged into one at link time.
//
// S provides:
//   Key, Vec; kLanes, kSmall (a whole number of vectors), kBlock (a whole
//   number of vectors, at most kSmall), kShortPartition (at least kSmall and four blocks);
//   kPad, a key above every key of the input;
//   load(const Key*), store(Key*, Vec), broadcast(Key);
//   load_first(const Key*, count, pad) and store_first(Key*, count, v): the
//   first count < kLanes lanes alone, the others of the load from pad;
//   min(a, b), max(a, b) lane by lane;
//   right_mask<kStrict>(v, pivot): bit j set when lane j is above the
//   pivot (kStrict: or equal to it);
//   clear_lanes_first(v, mask): the lanes whose bit is clear first, then
//   the others;
//   exchange_in_register(v): the lanes of a bitonic register ascending;
//   reverse(v): the lanes in the opposite order;
//   kColumns: the exchanges that sort kLanes registers lane by lane, and
//   transpose(v): kLanes registers as rows of a matrix become its columns;
//   sort_small(Key*, n): ascending, for n <= kSmall (by sort_short below);
//   count_equal(count, v, key): count plus one in each lane of
//   v equal to key, as 64-bit integers; lanes_total(count): their sum;
//   and for the take (quicksort_take.h), what that file lists.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include <immintrin.h>

#include "core/sort/pivot_random.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/routes.h"
#include "core/sort/quicksort_count.h"
#include "core/sort/runs.h"

namespace th::sort::quicksort {
namespace {

// From this length on a pivot is the median of a sample of kShortSample
// keys, and from kFullSample on of kSmall keys (more on AVX-512): the
// sample's sort is a share of a short piece's partition worth keeping
// small, where a long piece's passes are worth a pivot nearer its middle.
constexpr std::size_t kSampledPivot = 4096;
constexpr std::size_t kShortSample = 64;
constexpr std::size_t kFullSample = std::size_t{1} << 17;

template <class S>
[[gnu::always_inline]] inline void exchange(typename S::Vec& a, typename S::Vec& b) {
    const typename S::Vec low = S::min(a, b);
    b = S::max(a, b);
    a = low;
}

// k registers holding a bitonic sequence come out ascending.
template <class S, int k>
[[gnu::always_inline]] inline void clean(typename S::Vec* v) {
#pragma GCC unroll 16
    for (int d = k / 2; d >= 1; d /= 2)
#pragma GCC unroll 16
        for (int i = 0; i < k; ++i)
            if ((i & d) == 0) exchange<S>(v[i], v[i + d]);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) v[i] = S::exchange_in_register(v[i]);
}

// Two ascending runs of k registers each become one of 2k: the first run
// followed by the second reversed is bitonic, and one step of exchanges
// between them leaves two bitonic halves, the lower below the upper.
template <class S, int k>
[[gnu::always_inline]] inline void merge(typename S::Vec* v) {
    typename S::Vec upper[k];
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) upper[i] = S::reverse(v[2 * k - 1 - i]);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) exchange<S>(v[i], upper[i]);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) v[k + i] = upper[i];
    clean<S, k>(v);
    clean<S, k>(v + k);
}

// Runs of k registers of r, ascending, merged into runs of r.
template <class S, int r, int k>
[[gnu::always_inline]] inline void merge_runs(typename S::Vec* v) {
    if constexpr (k < r) {
#pragma GCC unroll 16
        for (int g = 0; g < r; g += 2 * k) merge<S, k>(v + g);
        merge_runs<S, r, 2 * k>(v);
    }
}

// r registers ascending, read row after row: each group of kLanes is
// sorted lane by lane and transposed into as many runs, and the runs are
// merged.
template <class S, int r>
[[gnu::always_inline]] inline void sort_registers(typename S::Vec* v) {
    static_assert(r % S::kLanes == 0);
#pragma GCC unroll 16
    for (int g = 0; g < r; g += static_cast<int>(S::kLanes)) {
#pragma GCC unroll 32
        for (const auto& pair : S::kColumns) exchange<S>(v[g + pair[0]], v[g + pair[1]]);
        S::transpose(v + g);
    }
    merge_runs<S, r, 1>(v);
}

// n <= r * kLanes keys through r registers, padded with kPad.
template <class S, int r>
[[gnu::always_inline]] inline void sort_short(typename S::Key* a, std::size_t n) {
    const typename S::Vec pad = S::broadcast(S::kPad);
    const std::size_t whole = n / S::kLanes;
    const std::size_t rest = n % S::kLanes;
    typename S::Vec v[r];
#pragma GCC unroll 16
    for (int i = 0; i < r; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        if (j < whole)
            v[i] = S::load(a + S::kLanes * j);
        else if (j == whole && rest != 0)
            v[i] = S::load_first(a + S::kLanes * j, rest, pad);
        else
            v[i] = pad;
    }
    sort_registers<S, r>(v);
#pragma GCC unroll 16
    for (int i = 0; i < r; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        if (j < whole)
            S::store(a + S::kLanes * j, v[i]);
        else if (j == whole && rest != 0)
            S::store_first(a + S::kLanes * j, rest, v[i]);
    }
}

// One vector to both ends of the free space: the keys that stay left to
// the left end, the others to the right end. The right store goes first:
// when the free space is one vector long, both write the same bytes.
template <class S, bool kStrict>
[[gnu::always_inline]] inline void place(typename S::Key* a, typename S::Vec v, typename S::Vec pivot,
                                         std::size_t& left, std::size_t& right) {
    const unsigned mask = S::template right_mask<kStrict>(v, pivot);
    const typename S::Vec sorted = S::clear_lanes_first(v, mask);
    const std::size_t to_right = static_cast<std::size_t>(std::popcount(mask));
    S::store(a + right - S::kLanes, sorted);
    right -= to_right;
    S::store(a + left, sorted);
    left += S::kLanes - to_right;
}

// Partitions ask for their keys this far ahead of either read end. A
// partition reads a block from whichever end has less free space, a choice
// per block that the processor's own prefetchers do not foresee: without
// the hint it waits on memory at the start of most blocks of a partition
// larger than its caches (measured: about a third of a 10^7-double sort on
// one core, on AVX2 and on AVX-512 alike).
constexpr std::size_t kPrefetchKeys = 256;

// Asks for the `block` keys kPrefetchKeys ahead of each read end: past
// read_left, and before read_right, while both lie inside
// [read_left, read_right).
template <class Key>
[[gnu::always_inline]] inline void prefetch_ahead(const Key* a, std::size_t read_left, std::size_t read_right,
                                                  std::size_t block) {
    if (read_right - read_left < 2 * kPrefetchKeys + block) return;
    const char* left = reinterpret_cast<const char*>(a + read_left + kPrefetchKeys);
    const char* right = reinterpret_cast<const char*>(a + read_right - kPrefetchKeys - block);
#pragma GCC unroll 16
    for (std::size_t i = 0; i < block * sizeof(Key); i += 64) {
        _mm_prefetch(left + i, _MM_HINT_T0);
        _mm_prefetch(right + i, _MM_HINT_T0);
    }
}

// The keys of a[0, m) that go right (above the pivot; kStrict: or equal)
// behind the others, in place, m a whole number of vectors above
// kShortPartition; returns how many stay left. The first and the last
// two blocks are held aside, so that the free space at either end is a
// block long when a block is placed; each step reads a block from an end
// (a choice per block, not per vector).
//
// The end a block is read from is chosen before the block ahead of it is
// placed: the end with less free space then. Chosen after, the read would
// wait on the masks and counts of every key before it, a chain that
// bounded the partition's speed on AVX2 (a seventh of a 10^6-double sort);
// chosen a block early, the loads run while the block ahead is placed.
// Two blocks held aside at each end leave four free after each block is
// placed, five after it is read: the end not chosen has two and a half
// then, and still one and a half when the next block comes to be placed.
template <class S, bool kStrict>
[[gnu::always_inline]] inline std::size_t partition_long(typename S::Key* a, std::size_t m, typename S::Vec pivot) {
    using Key = typename S::Key;
    constexpr std::size_t kBlock = S::kBlock, kLanes = S::kLanes, kAside = 2 * kBlock;
    static_assert(S::kShortPartition >= 2 * kAside);
    alignas(64) Key aside[2 * kAside];
    std::copy(a, a + kAside, aside);
    std::copy(a + m - kAside, a + m, aside + kAside);
    std::size_t read_left = kAside, read_right = m - kAside;
    std::size_t left = 0, right = m;
    bool from_left = true;
    while (read_right - read_left >= kBlock) {
        const std::size_t at = from_left ? read_left : read_right - kBlock;
        prefetch_ahead(a, read_left, read_right, kBlock);
        // Moved by masks, not a branch: which end comes next cannot be
        // foreseen, and a branch on it would be mispredicted half the time.
        const std::size_t left_mask = 0 - static_cast<std::size_t>(from_left);
        read_left += kBlock & left_mask;
        read_right -= kBlock & ~left_mask;
        from_left = read_left - left <= right - read_right;
        typename S::Vec v[kBlock / kLanes];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kBlock / kLanes; ++i) v[i] = S::load(a + at + kLanes * i);
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kBlock / kLanes; ++i) place<S, kStrict>(a, v[i], pivot, left, right);
    }
    while (read_left < read_right) {
        const bool from_left_now = read_left - left <= right - read_right;
        const std::size_t at = from_left_now ? read_left : read_right - kLanes;
        const typename S::Vec v = S::load(a + at);
        const std::size_t left_mask = 0 - static_cast<std::size_t>(from_left_now);
        read_left += kLanes & left_mask;
        read_right -= kLanes & ~left_mask;
        place<S, kStrict>(a, v, pivot, left, right);
    }
    for (std::size_t i = 0; i < 2 * kAside; i += kLanes) place<S, kStrict>(a, S::load(aside + i), pivot, left, right);
    return left;
}

// Moves the keys above p (kStrict: or equal to it) behind the others;
// returns how many stay left. n > S::kSmall.
template <class S, bool kStrict>
[[gnu::always_inline]] inline std::size_t partition(typename S::Key* a, std::size_t n, typename S::Key p) {
    using Key = typename S::Key;
    const typename S::Vec pivot = S::broadcast(p);
    const std::size_t m = n - n % S::kLanes;
    std::size_t left = 0, right = m;
    if (m <= S::kShortPartition) {
        // Short: through a buffer, with no choice of ends to make.
        alignas(64) Key out[S::kShortPartition];
        for (std::size_t i = 0; i < m; i += S::kLanes) place<S, kStrict>(out, S::load(a + i), pivot, left, right);
        std::copy(out, out + m, a);
    } else {
        left = partition_long<S, kStrict>(a, m, pivot);
    }
    // The last few keys, one at a time: each swaps with the first that
    // went right, and those that stay left move past it. (A key that goes
    // right swaps with another that went right, or with itself: no branch
    // on the keys, which one of these could not foresee.)
    for (std::size_t i = m; i < n; ++i) {
        const bool stays = kStrict ? a[i] < p : !(a[i] > p);
        std::swap(a[i], a[left]);
        left += std::size_t{stays};
    }
    return left;
}

template <class Key>
Key median3(Key x, Key y, Key z) noexcept {
    return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

// Long pieces take as pivot the median of a sample drawn one key from each
// of its stretches (as many as the sample has keys; returns how many), so
// that the long passes split near the middle; the sample, sorted, also
// shows a piece of a few keys. The draws are random (pivot_random.h): no
// input can steer the pivots.
template <class S>
[[gnu::always_inline]] inline std::size_t draw_sample(const typename S::Key* a, std::size_t n, PivotRandom& random,
                                                      typename S::Key* sample) noexcept {
    static_assert(kPieceFewKeys <= kShortSample && kShortSample <= S::kSmall);
    const std::size_t count = n >= kFullSample ? S::kSmall : kShortSample;
    const std::size_t step = n / count;
    for (std::size_t i = 0; i < count; ++i) sample[i] = a[i * step + random.below(step)];
    S::sort_small(sample, count);
    return count;
}

// Short pieces: the median of three medians of three, from nine keys, one
// from each ninth of the piece. They draw one place within a ninth, the
// same in each: a draw per key would cost a tenth of a short partition's
// time, and no order of the keys makes every place a bad one.
template <class S>
[[gnu::always_inline]] inline typename S::Key short_pivot(const typename S::Key* a, std::size_t n,
                                                          PivotRandom& random) noexcept {
    const std::size_t step = n / 9;
    const typename S::Key* s = a + random.below(step);
    return median3(median3(s[0], s[step], s[2 * step]), median3(s[3 * step], s[4 * step], s[5 * step]),
                   median3(s[6 * step], s[7 * step], s[8 * step]));
}

// The pivot of a[0, n), n > S::kSmall, to p; false when its sample showed
// a few distinct keys and the piece was counted into place instead.
template <class S>
[[gnu::always_inline]] inline bool pivot_or_count(typename S::Key* a, std::size_t n, PivotRandom& random,
                                                  typename S::Key& p) {
    if (n < kSampledPivot) {
        p = short_pivot<S>(a, n, random);
        return true;
    }
    alignas(64) typename S::Key sample[S::kSmall];
    const std::size_t count = draw_sample<S>(a, n, random, sample);
    p = sample[count / 2];
    const std::size_t distinct = few_distinct<S>(sample, count);
    return !(distinct <= kPieceFewKeys && count_into_place<S>(a, n, sample, distinct));
}

// The smaller side of each split is sorted first, the larger set aside
// until it is done, so at most one piece is set aside per halving; the
// pieces wait in a list here rather than in frames of a recursion, since
// each frame would carry the partitions' buffers (8 KB with AVX-512) and a
// calling thread may have little stack (a process started under
// `ulimit -s 128`). Past `depth` splits, an unlucky run of pivots hands
// its piece to the library sort, whose time is bounded. A piece whose
// keys are known to be at most `upper` (the left side of an earlier split)
// and whose pivot equals it holds its largest key many times: one split
// moves the smaller keys before them, and those equal are in place.
template <class S>
void sort(typename S::Key* a, std::size_t n, int depth, PivotRandom& random, bool bounded = false,
          typename S::Key upper = {}) {
    using Key = typename S::Key;
    struct Piece {
        Key* a;
        std::size_t n;
        int depth;
        bool bounded;
        Key upper;
    };
    // One per halving of a 64-bit count.
    Piece later[64];
    std::size_t waiting = 0;
    for (;;) {
        while (n > S::kSmall) {
            if (depth-- == 0) {
                std::sort(a, a + n);
                n = 0;
                break;
            }
            Key p;
            if (!pivot_or_count<S>(a, n, random, p)) {
                n = 0;
                break;
            }
            if (bounded && p == upper) {
                n = partition<S, true>(a, n, p);  // [0, n) < p, the rest equal to it
                continue;
            }
            std::size_t k = partition<S, false>(a, n, p);  // [0, k) <= p < [k, n)
            if (k == n) {
                // p is the largest key: the keys below it go left, and those
                // equal to it are in place.
                n = partition<S, true>(a, n, p);
                continue;
            }
            if (k < n - k) {
                later[waiting++] = {a + k, n - k, depth, bounded, upper};
                n = k;
                bounded = true;
                upper = p;
            } else {
                later[waiting++] = {a, k, depth, true, p};
                a += k;
                n -= k;
            }
        }
        S::sort_small(a, n);
        if (waiting == 0) return;
        const Piece& next = later[--waiting];
        a = next.a;
        n = next.n;
        depth = next.depth;
        bounded = next.bounded;
        upper = next.upper;
    }
}

// The split limit of sort for n keys.
inline int depth_for(std::size_t n) noexcept { return 2 * static_cast<int>(std::bit_width(n)); }

// Sorts input nearly in order (runs.h) in a pass over it and a merge: the
// keys kept stay at the front, those aside are sorted apart and merged in
// from the back. False when it is not, the keys of a[0, n) then in another
// order.
template <class S>
bool sort_nearly_in_order(typename S::Key* a, std::size_t n) {
    using Key = typename S::Key;
    std::unique_ptr<Key[]> aside(new (std::nothrow) Key[n / kAsideShare + 2]);
    if (!aside) return false;
    const auto same = [](Key key) { return key; };
    std::size_t kept = 0, taken = 0;
    if (!runs::keep_rising(n, [a](std::size_t i) { return a[i]; }, same, same, a, kept, aside.get(), taken)) {
        // The places past those kept up to the last key read are free for them.
        std::copy(aside.get(), aside.get() + taken, a + kept);
        return false;
    }
    PivotRandom random;
    sort<S>(aside.get(), taken, depth_for(taken), random);
    runs::merge_aside(a, kept, aside.get(), taken, a, [](Key kept_key, Key aside_key) { return aside_key < kept_key; },
                      same);
    return true;
}

// The sort of a whole input: a run, ascending or descending, is found by
// one read and needs no pivot (equal keys are the same bits, so turning a
// descending run around keeps the result's bytes), and input nearly in
// order sorts only its keys out of place.
template <class S>
void sort_all(typename S::Key* a, std::size_t n) {
    if (n <= S::kSmall) {
        S::sort_small(a, n);  // no pivot, and no seed to read
        return;
    }
    const int way = runs::way_of<S>(a, n);
    if (way == kRising) return;
    if (way == kFalling) {
        std::reverse(a, a + n);
        return;
    }
    if (n >= kNearlyInOrderMin && runs::sample_in_order(n, [a](std::size_t i) { return a[i]; }) &&
        sort_nearly_in_order<S>(a, n))
        return;
    PivotRandom random;
    sort<S>(a, n, depth_for(n), random);
}

}  // namespace
}  // namespace th::sort::quicksort
