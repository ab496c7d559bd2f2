/*
 * Reduces a sample of keys to its few distinct keys, its count of awkward ones and whether its
 * numbers repeat, then weighs the last two with the length and the thread count to choose between
 * the pool and one thread.
 */
#include "core/sort/pool_route.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/sort/few_key_count.h"
#include "core/sort/keys.h"
#include "core/sort/sort_blocks.h"

namespace th::sort::detail {

SampleShape shape_of(std::vector<std::uint64_t> keys) {
    SampleShape shape;
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t key : keys) {
        const bool awkward = not_finite_or_zero(std::bit_cast<std::uint64_t>(value_of_key(key))) != 0;
        shape.awkward += awkward;
        if (!awkward) numbers.push_back(key);
    }
    // Repeats among the numbers alone: the zeros or NaNs of an input repeat
    // their keys too, and the sample sort gives them ranges of their own.
    std::sort(numbers.begin(), numbers.end());
    const std::size_t drawn = numbers.size();
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // Of 64 numbers drawn, 55 distinct count as repeated and 56 do not; below eight drawn, a
    // single repeat is enough, and none drawn gives false.
    shape.repeated = numbers.size() < drawn - drawn / 8;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() <= kFewKeys) shape.few = std::move(keys);
    return shape;
}

bool pool_pays(std::size_t n, const SampleShape& shape, const PoolSizes& sizes) noexcept {
    const std::size_t threads = pool::thread_count();
    if (threads < 2) return false;
    // From a quarter of the sample up, the awkward keys decide alone: the length needed grows with
    // their count and falls as threads are added.
    if (4 * shape.awkward >= kShapeSample)
        return n * threads * kShapeSample >= sizes.awkward_work * shape.awkward;
    if (threads <= kFewThreads) return true;
    return n >= (shape.repeated ? sizes.repeated_sample_sort_min : sizes.sample_sort_min);
}

}  // namespace th::sort::detail
