// Which route a sort of n elements takes: one thread, one range per thread
// on a small pool, or the sample sort; and, for doubles, what a sample of
// kShapeSample keys shows of the input (few keys, zeros, infinities and
// NaNs, repeats) to choose between the pool and one thread. Sizes alone and
// the sample decide, so a route changes the time a sort takes, never its
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pool.h"

namespace th::sort {

// From this many elements on, sort_loaded works on the worker pool.
inline constexpr std::size_t kParallelSortMin = std::size_t{1} << 14;

// Pools of up to this many threads sort in as many ranges as threads
// (measured: two threads take less time that way than by the sample sort,
// four about the same, eight a quarter more).
inline constexpr std::size_t kFewThreads = 3;

// Whether a sort of n elements takes the sample sort on the pool. With one
// thread its passes to count and scatter would only add to the sort's own
// work: the elements are sorted where they lie, into the same bytes.
inline bool sorts_on_pool(std::size_t n) { return n >= kParallelSortMin && pool::thread_count() > 1; }

namespace detail {

// Whether a sort of n elements takes the sample sort, whose odd ranges
// hold one key each, rather than one range per thread or one range.
inline bool sample_sorts(std::size_t n) { return sorts_on_pool(n) && pool::thread_count() > kFewThreads; }

// What a small random sample of an input shows, for the choice between
// the pool's routes and one thread: its distinct keys, when they are few,
// and how many of it are zeros, infinities or NaNs (awkward), which the
// one-thread sort sets aside and the sample sort's passes take at full
// cost.
struct SampleShape {
    std::vector<std::uint64_t> few;  // the distinct keys ascending, at most kFewKeys of them; else none
    std::size_t awkward = 0;
    bool repeated = false;  // an eighth of its numbers (not awkward) repeat numbers drawn before
};
// From the sampled keys (nan_last_key).
SampleShape shape_of(std::vector<std::uint64_t> keys);
// The sizes from which the pool sorts faster than one thread. An input
// whose sample is a quarter or more awkward goes to the pool from
// awkward_work elements times that share, over the threads; others, on
// pools that take the sample sort (more than kFewThreads), from
// sample_sort_min, or repeated_sample_sort_min when their sample repeats.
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
// Whether the pool sorts n elements of that shape, other than few keys,
// faster than one thread does.
bool pool_pays(std::size_t n, const SampleShape& shape, const PoolSizes& sizes) noexcept;
// From this many elements on, the pool counts an input of few keys
// (sort_few_on_pool) faster than one thread.
inline constexpr std::size_t kFewOnPoolMin = std::size_t{1} << 17;

}  // namespace detail
}  // namespace th::sort
