#include "core/sort/route.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>

#include "core/sort/kernels.h"
#include "core/sort/keys.h"
#include "core/sort/splitters.h"

namespace th::sort {
namespace {

thread_local Route last = Route::none;

}  // namespace

const char* route_name(Route route) noexcept {
    switch (route) {
        case Route::none: return "none";
        case Route::needs_sample: return "needs_sample";
        case Route::serial: return "serial";
        case Route::serial_split: return "serial_split";
        case Route::serial_few_keys: return "serial_few_keys";
        case Route::pool_run: return "pool_run";
        case Route::pool_few_keys: return "pool_few_keys";
        case Route::pool_ranges: return "pool_ranges";
        case Route::pool_sample_sort: return "pool_sample_sort";
        case Route::arg_runs: return "arg_runs";
        case Route::arg_nearly_in_order: return "arg_nearly_in_order";
        case Route::arg_whole: return "arg_whole";
        case Route::arg_few_keys: return "arg_few_keys";
        case Route::arg_numbered: return "arg_numbered";
        case Route::arg_clusters: return "arg_clusters";
        case Route::arg_ranges: return "arg_ranges";
        case Route::unique_few_keys: return "unique_few_keys";
        case Route::unique_around_heavy: return "unique_around_heavy";
        case Route::unique_serial: return "unique_serial";
        case Route::unique_sorted: return "unique_sorted";
        case Route::part_as_is: return "part_as_is";
        case Route::part_copy_select: return "part_copy_select";
        case Route::part_bracket: return "part_bracket";
        case Route::part_many_kth: return "part_many_kth";
        case Route::part_sorted_keys: return "part_sorted_keys";
        case Route::argpart_as_is: return "argpart_as_is";
        case Route::argpart_keyed: return "argpart_keyed";
        case Route::argpart_quickselect: return "argpart_quickselect";
    }
    return "none";
}

void note_route(Route route) noexcept { last = route; }
Route last_route() noexcept { return last; }

SortShape shape_of(const std::vector<std::uint64_t>& keys, Keys kind) {
    SortShape shape;
    shape.drawn = keys.size();
    shape.rises = std::is_sorted(keys.begin(), keys.end());
    // A sample of one key rises: a falling try after a rising one that
    // failed could only fail again.
    shape.falls = !shape.rises && std::is_sorted(keys.rbegin(), keys.rend());
    shape.sorted = keys;
    std::sort(shape.sorted.begin(), shape.sorted.end());
    std::unique_copy(shape.sorted.begin(), shape.sorted.end(), std::back_inserter(shape.distinct));
    if (kind == Keys::other) return shape;
    auto bits_of = [kind](std::uint64_t key) {
        return kind == Keys::bits_of_doubles ? key : std::bit_cast<std::uint64_t>(value_of_key(key));
    };
    // Repeats among the numbers alone: the zeros or NaNs of an input repeat
    // their keys too, and the sample sort gives them ranges of their own.
    // Equal numbers lie side by side in the sorted keys.
    std::size_t numbers = 0, distinct_numbers = 0;
    for (std::size_t i = 0; i < shape.sorted.size(); ++i) {
        const std::uint64_t bits = bits_of(shape.sorted[i]);
        const bool awkward = not_finite_or_zero(bits) != 0;
        shape.awkward += awkward;
        shape.aside += awkward && bits << 1 != kInfinitySize;
        numbers += !awkward;
        distinct_numbers += !awkward && (i == 0 || shape.sorted[i] != shape.sorted[i - 1]);
    }
    shape.repeated = distinct_numbers < numbers - numbers / 8;
    if (kind != Keys::of_doubles) return shape;
    // The pivot from the numbers in input order: a sample in order either
    // way foretells a run.
    std::vector<double> drawn;
    for (std::uint64_t key : keys)
        if (not_finite_or_zero(bits_of(key)) == 0) drawn.push_back(value_of_key(key));
    shape.has_pivot = 2 * drawn.size() >= shape.drawn && !std::is_sorted(drawn.begin(), drawn.end()) &&
                      !std::is_sorted(drawn.begin(), drawn.end(), std::greater<>());
    if (shape.has_pivot) {
        std::nth_element(drawn.begin(), drawn.begin() + drawn.size() / 2, drawn.end());
        shape.pivot = drawn[drawn.size() / 2];
    }
    return shape;
}

bool pool_pays(std::size_t n, std::size_t threads, const SortShape& shape, const PoolSizes& sizes) noexcept {
    if (threads < 2) return false;
    if (4 * shape.awkward >= shape.drawn) return n * threads * shape.drawn >= sizes.awkward_work * shape.awkward;
    if (threads <= kFewThreads) return true;
    return n >= (shape.repeated ? sizes.repeated_sample_sort_min : sizes.sample_sort_min);
}

namespace {

// The one-thread part of choose_sort. Doubles sorted where they lie take
// the one-thread take in place: the split and the count write into memory
// of their own, and the copy back cost more than they save (lanes of 10^5
// values, uniform or of ten keys: 1.14 times the take's time on AVX-512).
Route choose_serial_sort(std::size_t n, Items items, Tried tried, const SortShape* shape) {
    if (items != Items::doubles || n < kFewSerialMin) return Route::serial;
    if (!shape) return Route::needs_sample;
    const std::size_t most = n >= kFewSerialManyMin ? kCountedKeysMost : kFewSerialKeys;
    if (!tried.has(Route::serial_few_keys) && shape->distinct.size() <= most) return Route::serial_few_keys;
    // The split's kernels are the vector take's, on AVX2 and AVX-512.
    if (kernels().vectors && n >= kPivotSplitMin && shape->has_pivot) return Route::serial_split;
    return Route::serial;
}

}  // namespace

Route choose_sort(std::size_t n, std::size_t threads, Items items, Tried tried, const SortShape* shape) {
    if (n < kParallelSortMin || threads < 2) return choose_serial_sort(n, items, tried, shape);
    const Route pool_route = threads <= kFewThreads ? Route::pool_ranges : Route::pool_sample_sort;
    // Keys and pairs read their sample only for a run's try.
    if (items == Items::keys && n < kCopyRunMin) return pool_route;
    if (!shape) return Route::needs_sample;
    if (n >= kCopyRunMin && !tried.has(Route::pool_run) && (shape->rises || shape->falls)) return Route::pool_run;
    if (items != Items::keys) {
        const bool few = shape->distinct.size() <= kCountedKeysMost;
        if (few && n >= kFewOnPoolMin && !tried.has(Route::pool_few_keys)) return Route::pool_few_keys;
        if ((few && n < kFewOnPoolMin) || !pool_pays(n, threads, *shape, kF64PoolSizes))
            return choose_serial_sort(n, items, tried, shape);
    }
    return pool_route;
}

Route choose_argsort(std::size_t n, std::size_t threads, Tried tried, const ArgShape* shape) {
    if (!tried.has(Route::arg_runs)) return Route::arg_runs;
    if (n < kArgSampledMin) return Route::arg_whole;
    const bool on_pool = n >= kParallelSortMin && threads > 1;
    const bool nearly_first = !on_pool || threads <= kArgNearlyThreads || n < kArgNearlyPoolMax;
    if (nearly_first && !tried.has(Route::arg_nearly_in_order)) return Route::arg_nearly_in_order;
    if (!shape) return Route::needs_sample;
    // Past kArgRankedKeysMin keys the ranking of the key ranges' split
    // serves few keys below kArgPoolSplitMin (its kernels need AVX2).
    const bool ranked_first = kernels().vectors && shape->distinct > kArgRankedKeysMin && n < kArgPoolSplitMin;
    if (shape->distinct <= kCountedKeysMost && !ranked_first && !tried.has(Route::arg_few_keys))
        return Route::arg_few_keys;
    const bool few = shape->distinct <= detail::kMaxSplitters;
    const bool one_thread = !(on_pool && n >= kArgPoolSplitMin);
    if (!few && one_thread && shape->repeats && !tried.has(Route::arg_numbered)) return Route::arg_numbered;
    if (!few && one_thread && n < kArgSplitAlwaysMin) return shape->clustered ? Route::arg_clusters : Route::arg_whole;
    return Route::arg_ranges;
}

Route choose_unique(std::size_t n, std::size_t threads, Tried tried, const UniqueShape* shape) {
    if (n < kParallelSortMin) return Route::unique_serial;
    // With the tries behind, one thread needs no sample: the pool cannot pay.
    const bool tries_left = !tried.has(Route::unique_few_keys) || !tried.has(Route::unique_around_heavy);
    if (!tries_left && threads < 2) return Route::unique_serial;
    if (!shape) return Route::needs_sample;
    if (!tried.has(Route::unique_few_keys) && shape->bits.distinct.size() <= kUniqueFewKeys)
        return Route::unique_few_keys;
    if (!tried.has(Route::unique_around_heavy) && shape->heavy) return Route::unique_around_heavy;
    const PoolSizes& sizes = kBitsPoolSizes[static_cast<std::size_t>(kernels().level)];
    return pool_pays(n, threads, shape->bits, sizes) ? Route::unique_sorted : Route::unique_serial;
}

Route choose_partition(std::size_t n, std::size_t positions, bool in_order) noexcept {
    if (positions == 0 || in_order) return Route::part_as_is;
    // Two positions or more share one selection: a bracket pass per
    // position, measured, cost more than the whole selection from two on.
    if (positions > kGroupedKthMost) return Route::part_sorted_keys;
    if (positions > 1) return Route::part_many_kth;
    return n <= kCopySelect ? Route::part_copy_select : Route::part_bracket;
}

Route choose_argpartition(std::size_t n, std::size_t positions, const bool* worth_keys) noexcept {
    if (n < 2 || positions == 0) return Route::argpart_as_is;
    // The keyed steps are vector kernels (lomuto_kernels.h).
    if (positions > 1 || n < kKeyedLane || n > kKeyedLaneMost || !kernels().vectors) return Route::argpart_quickselect;
    if (!worth_keys) return Route::needs_sample;
    return *worth_keys ? Route::argpart_keyed : Route::argpart_quickselect;
}

}  // namespace th::sort
