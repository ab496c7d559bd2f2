// The limits that pick the route of a sort, an argsort, a unique or a
// partition (the chooser, route.h, reads them; src/README.md tables the
// routes), and the limits the routes' own fallbacks check inside a piece.
// Each is named once, here, with where its value comes from. Sizes and
// shares decide; the result's bytes never depend on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"

namespace th::sort {

// --- Sorts of doubles, keys and (key, position) pairs ---------------------

// From this many elements on, a sort works on the worker pool (below it
// the pool's handoff costs more than its threads save).
inline constexpr std::size_t kParallelSortMin = std::size_t{1} << 14;

// Pools of up to this many threads sort in as many ranges as threads
// (measured: two threads take less time that way than by the sample sort,
// four about the same, eight a quarter more).
inline constexpr std::size_t kFewThreads = 3;

// From this many elements on, the pool copies an input whose sample is a
// run and checks it in order. Below it the pool's handoff costs more than
// the one thread's copy, which finds the run as it goes (sorted input, one
// value or the signed zeros at 10^5 values: 0.12 to 0.14 ms on 8 threads,
// 0.06 to 0.07 on one).
inline constexpr std::size_t kCopyRunMin = std::size_t{1} << 18;

// The sizes from which the pool sorts faster than one thread. An input
// whose sample is a quarter or more awkward (zeros, infinities, NaNs) goes
// to the pool from awkward_work elements times that share, over the
// threads; others, on pools that take the sample sort (more than
// kFewThreads), from sample_sort_min, or repeated_sample_sort_min when
// their sample repeats.
struct PoolSizes {
    std::size_t awkward_work;
    std::size_t sample_sort_min;
    std::size_t repeated_sample_sort_min;
};
// Doubles, measured on an 8-core machine at pools of 2, 4 and 8 threads:
// the one-thread sort sets the awkward values aside as it loads them,
// where the sample sort's passes take every element at full cost; below
// 2^17 elements the sample sort's fixed cost is above a whole one-thread
// sort, and below 2^19 it loses on keys that repeat throughout, which the
// one-thread quicksort counts once few are left in a piece (integers in
// -50..50 on 8 threads: 0.58 of numpy's time against 0.72 on one at
// 6 * 10^5, but a third more than one thread at 2 * 10^5).
inline constexpr PoolSizes kF64PoolSizes{12'000'000, std::size_t{1} << 17, std::size_t{1} << 19};

// From this many doubles on, the pool counts an input of few keys faster
// than one thread.
inline constexpr std::size_t kFewOnPoolMin = std::size_t{1} << 17;

// The most distinct keys the vector count of few keys takes (few_key_count.h):
// its kernels are instantiated for 1 to this many keys, and the pool's
// count of doubles and argsort's count of few keys take inputs whose
// sample shows no more.
inline constexpr std::size_t kCountedKeysMost = 16;

// From this many doubles on, the one-thread sort counts an input of few
// keys: up to kFewSerialKeys of them, or up to kCountedKeysMost from
// kFewSerialManyMin on. A count compares each value with every key: eleven
// or more keys cost it more than the quicksort's partitions take while the
// input stays in cache (measured on AVX-512 and AVX2 at 10^6 values: twelve
// keys 1.0 to 1.03 times the quicksort's time, sixteen 1.1; ten keys 0.9 to
// 0.97).
inline constexpr std::size_t kFewSerialMin = std::size_t{1} << 12;
inline constexpr std::size_t kFewSerialKeys = 10;
inline constexpr std::size_t kFewSerialManyMin = std::size_t{1} << 22;

// From this many doubles on, the one-thread sort splits the values around
// a sampled pivot as it loads them (on AVX2 and AVX-512 only): the two
// halves then sort apart, each in cache sooner.
inline constexpr std::size_t kPivotSplitMin = std::size_t{1} << 16;

// Fallbacks inside the quicksort (quicksort.h), not routes: a piece whose
// sample shows at most kPieceFewKeys distinct keys is counted instead of
// partitioned (eight keys and their counts fill AVX2's sixteen registers;
// with more, read from memory on each vector, the count lost to the
// partitions, measured with eleven keys on AVX-512 too); and a piece of
// kNearlyInOrderMin keys or more whose sample is in order is sorted by one
// pass that takes out the keys out of place, and a merge.
inline constexpr std::size_t kPieceFewKeys = 8;
inline constexpr std::size_t kNearlyInOrderMin = std::size_t{1} << 12;

// --- Argsort ----------------------------------------------------------------

// From this many values on, an argsort that is not one or two runs is
// sampled: one of few distinct keys is counted into its order, or cut into
// ranges of its keys. Shorter inputs are sorted as one run of items, which
// costs less than the passes that cut them into ranges (measured from 10^5
// to 4 x 10^6 values). Ranges are cut on the pool from kArgPoolSplitMin
// values on, and on one thread too from kArgSplitAlwaysMin on, where the
// ranges of nearly sorted inputs, which need no sort, make the difference
// (measured at 10^7).
inline constexpr std::size_t kArgSampledMin = std::size_t{1} << 16;
inline constexpr std::size_t kArgPoolSplitMin = std::size_t{1} << 18;
inline constexpr std::size_t kArgSplitAlwaysMin = std::size_t{1} << 23;

// (The most splitters of a sample sort, detail::kMaxSplitters, is in
// splitters.h with the sizes of its ranges: a sample of no more distinct
// keys gives all of them as splitters.)

// An input whose sample shows more than kArgRankedKeysMin distinct keys,
// few enough to be counted, is ranked among its keys first, below
// kArgPoolSplitMin values. The count's scatter packs and stores each
// vector once per key; past five keys the ranking, a byte per value and a
// store of each position, takes less below 2^18 values (ten keys at 10^5,
// one thread: 0.25-0.26 ms against 0.34-0.36 on AVX-512, 0.23 against 0.29
// on AVX2), the count less above (10^6 on AVX-512: 3.8-4.4 ms against
// 6.3-6.9, timed between numpy's calls).
inline constexpr std::size_t kArgRankedKeysMin = 5;

// The one pass of an input nearly in order is tried on pools of at most
// kArgNearlyThreads threads, or below kArgNearlyPoolMax values; above, the
// pool's sort runs ahead of it (few swaps in sorted data, 8 threads: 0.13
// of numpy's time at 10^7 values against 0.20, 0.15 against 0.22 at
// 4 * 10^6; 4 threads at 10^7: 0.26 against 0.20).
inline constexpr std::size_t kArgNearlyThreads = 4;
inline constexpr std::size_t kArgNearlyPoolMax = std::size_t{1} << 20;

// --- Unique of bit patterns ---------------------------------------------------

// An input of at most this many distinct keys, which a sample shows, is
// served by a look of each element in a table of its keys, where a sort
// would move them all (KeyTable holds up to 256).
inline constexpr std::size_t kUniqueFewKeys = 128;

// The look gives up past kMaxStrays keys the samples missed ("strays") in
// one piece, or past n / kStrayShare in all: a sort serves such input
// better.
inline constexpr std::size_t kMaxStrays = 1024;
inline constexpr std::size_t kStrayShare = 64;

// Unique of bit patterns takes the pool from fewer elements than a sort of
// doubles when its sample is full of zeros or NaNs (mostly special values
// at 10^6 take three quarters of the one-thread time on two threads), and
// otherwise, on pools past kFewThreads, from the size where the sample sort
// overtakes one thread's sort of keys, which writes the distinct keys as it
// ends. That size depends on the vector path: a row by the path's level,
// which the engine's table gives (kernels.h).
// Measured on 8 cores (uniform draws, 16 % infinities, NaN payloads,
// decimals, few swaps): at 10^5 values AVX2's pool of eight takes 0.59 to
// 0.85 ms against 0.72 to 0.92 on one thread, and the baseline's 3 to 5
// against 7 (its one thread takes the library's sort): both go to the pool
// from 2^16 on.
// AVX-512's one thread takes 0.49 to 0.60 ms there, and the pool's five
// handoffs (sample, count, scatter, the ranges' sorts, the runs' count and
// write) cost as much as its threads save: 0.49 to 0.68 ms, and half as
// much again once other work loads the machine. The two meet at 2^17 (0.73
// to 0.80 ms), and past it the pool gains (2 x 10^5: 0.86 to 1.09 ms
// against 1.09 to 1.21).
inline constexpr PoolSizes kBitsPoolSizes[cpu::kLevels] = {
    {2'000'000, std::size_t{1} << 16, std::size_t{1} << 16},  // baseline
    {2'000'000, std::size_t{1} << 16, std::size_t{1} << 16},  // AVX2
    {2'000'000, std::size_t{1} << 17, std::size_t{1} << 17},  // AVX-512
};

// The elements other than a sample's heavy keys (those that fill much of
// it, as the zeros among other numbers do) are gathered on the pool from
// this many on; smaller inputs on this thread, into one run that the sort
// of one thread then takes where it lies (the pool's handoff cost more
// than it saved: measured at 10^5 zeros among normals on 8 threads).
inline constexpr std::size_t kAroundPoolMin = std::size_t{1} << 18;

// --- Partition and argpartition -------------------------------------------

// partition's lanes at several positions, up to this many, take one
// selection of all their values and one scatter into the groups around
// them (many_kth_kernels.h); more positions sort the lane's keys once. The
// groups' numbers (twice the values, plus one) fit a byte.
inline constexpr std::size_t kGroupedKthMost = 127;

// partition's lanes at one position of up to this many values copy their
// keys and select in place; longer ones bracket the value by a sample
// first. The bracket's selection among the keys it keeps falls back to the
// copy's selection below the same size.
inline constexpr std::size_t kCopySelect = std::size_t{1} << 14;

// argpartition's quickselect at one position makes its first passes on
// keyed items (half the bytes of the (value, position) pairs) from lanes
// of kKeyedLane values on, on AVX2 and AVX-512: there the pairs no longer
// sit in the core's cache, and a pass's cost is the bytes it moves (at
// 10**6 random values the keyed steps take 0.75 to 0.9 of the pairs' time,
// at 10**7 0.65 to 0.8). Up to kKeyedLaneMost values, whose places fit an
// item's low 32 bits. Inside the route, the items hand the range to the
// pairs once it is shorter than kKeyedRange.
inline constexpr std::size_t kKeyedLane = std::size_t{1} << 17;
inline constexpr std::size_t kKeyedLaneMost = std::size_t{1} << 32;
inline constexpr std::size_t kKeyedRange = std::size_t{1} << 14;

// Every limit above by name, for the tests that pick inputs on either side
// of one (telo_hub._sort_limits()).
struct NamedLimit {
    const char* name;
    std::size_t value;
};
#define TH_NAMED_LIMIT(limit) NamedLimit{#limit, limit}
inline constexpr NamedLimit kNamedLimits[] = {
    TH_NAMED_LIMIT(kParallelSortMin),
    TH_NAMED_LIMIT(kFewThreads),
    TH_NAMED_LIMIT(kCopyRunMin),
    NamedLimit{"kF64PoolSizes.awkward_work", kF64PoolSizes.awkward_work},
    NamedLimit{"kF64PoolSizes.sample_sort_min", kF64PoolSizes.sample_sort_min},
    NamedLimit{"kF64PoolSizes.repeated_sample_sort_min", kF64PoolSizes.repeated_sample_sort_min},
    TH_NAMED_LIMIT(kFewOnPoolMin),
    TH_NAMED_LIMIT(kCountedKeysMost),
    TH_NAMED_LIMIT(kFewSerialMin),
    TH_NAMED_LIMIT(kFewSerialKeys),
    TH_NAMED_LIMIT(kFewSerialManyMin),
    TH_NAMED_LIMIT(kPivotSplitMin),
    TH_NAMED_LIMIT(kPieceFewKeys),
    TH_NAMED_LIMIT(kNearlyInOrderMin),
    TH_NAMED_LIMIT(kArgSampledMin),
    TH_NAMED_LIMIT(kArgPoolSplitMin),
    TH_NAMED_LIMIT(kArgSplitAlwaysMin),
    TH_NAMED_LIMIT(kArgRankedKeysMin),
    TH_NAMED_LIMIT(kArgNearlyThreads),
    TH_NAMED_LIMIT(kArgNearlyPoolMax),
    TH_NAMED_LIMIT(kUniqueFewKeys),
    TH_NAMED_LIMIT(kMaxStrays),
    TH_NAMED_LIMIT(kStrayShare),
    NamedLimit{"kBitsPoolSizes.awkward_work", kBitsPoolSizes[0].awkward_work},  // the same on every path
    NamedLimit{"kBitsPoolSizes[avx2].sample_sort_min", kBitsPoolSizes[1].sample_sort_min},
    NamedLimit{"kBitsPoolSizes[avx512].sample_sort_min", kBitsPoolSizes[2].sample_sort_min},
    TH_NAMED_LIMIT(kAroundPoolMin),
    TH_NAMED_LIMIT(kGroupedKthMost),
    TH_NAMED_LIMIT(kCopySelect),
    TH_NAMED_LIMIT(kKeyedLane),
    TH_NAMED_LIMIT(kKeyedLaneMost),
    TH_NAMED_LIMIT(kKeyedRange),
};
#undef TH_NAMED_LIMIT

}  // namespace th::sort
