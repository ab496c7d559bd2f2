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
#include "core/sort/routes.h"

namespace th::sort {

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
    std::vector<std::uint64_t> few;  // the distinct keys ascending, at most kCountedKeysMost of them; else none
    std::size_t awkward = 0;
    bool repeated = false;  // an eighth of its numbers (not awkward) repeat numbers drawn before
};
// From the sampled keys (nan_last_key).
SampleShape shape_of(std::vector<std::uint64_t> keys);
// Whether the pool sorts n elements of that shape, other than few keys,
// faster than one thread does.
bool pool_pays(std::size_t n, const SampleShape& shape, const PoolSizes& sizes) noexcept;
}  // namespace detail
}  // namespace th::sort
