#include "core/sort/route.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "core/cpu_features.h"
#include "core/sort/keys.h"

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
    }
    return "none";
}

void note_route(Route route) noexcept { last = route; }
Route last_route() noexcept { return last; }

SortShape shape_of(const std::vector<std::uint64_t>& keys, bool doubles) {
    SortShape shape;
    shape.drawn = keys.size();
    shape.rises = std::is_sorted(keys.begin(), keys.end());
    // A sample of one key rises: a falling try after a rising one that
    // failed could only fail again.
    shape.falls = !shape.rises && std::is_sorted(keys.rbegin(), keys.rend());
    shape.distinct = keys;
    std::sort(shape.distinct.begin(), shape.distinct.end());
    shape.distinct.erase(std::unique(shape.distinct.begin(), shape.distinct.end()), shape.distinct.end());
    if (!doubles) return shape;
    std::vector<double> numbers;  // in input order
    for (std::uint64_t key : keys) {
        const double v = value_of_key(key);
        const bool awkward = not_finite_or_zero(std::bit_cast<std::uint64_t>(v)) != 0;
        shape.awkward += awkward;
        shape.aside += awkward && !std::isinf(v);
        if (!awkward) numbers.push_back(v);
    }
    // The pivot first, while the numbers are in input order: a sample in
    // order either way foretells a run.
    shape.has_pivot = 2 * numbers.size() >= shape.drawn && !std::is_sorted(numbers.begin(), numbers.end()) &&
                      !std::is_sorted(numbers.begin(), numbers.end(), std::greater<>());
    if (shape.has_pivot) {
        std::nth_element(numbers.begin(), numbers.begin() + numbers.size() / 2, numbers.end());
        shape.pivot = numbers[numbers.size() / 2];
    }
    // Repeats among the numbers alone: the zeros or NaNs of an input repeat
    // their keys too, and the sample sort gives them ranges of their own.
    std::sort(numbers.begin(), numbers.end());
    const std::size_t drawn = numbers.size();
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    shape.repeated = numbers.size() < drawn - drawn / 8;
    return shape;
}

bool pool_pays(std::size_t n, std::size_t threads, const SortShape& shape, const PoolSizes& sizes) noexcept {
    if (threads < 2) return false;
    if (4 * shape.awkward >= shape.drawn) return n * threads * shape.drawn >= sizes.awkward_work * shape.awkward;
    if (threads <= kFewThreads) return true;
    return n >= (shape.repeated ? sizes.repeated_sample_sort_min : sizes.sample_sort_min);
}

Route choose_serial_sort(std::size_t n, bool doubles, Tried tried, const SortShape* shape) {
    if (!doubles || n < kFewSerialMin) return Route::serial;
    if (!shape) return Route::needs_sample;
    const std::size_t most = n >= kFewSerialManyMin ? kCountedKeysMost : kFewSerialKeys;
    if (!tried.has(Route::serial_few_keys) && shape->distinct.size() <= most) return Route::serial_few_keys;
    // The split's kernels are the vector take's, on AVX2 and AVX-512.
    if (cpu::kHasAvx2 && n >= kPivotSplitMin && shape->has_pivot) return Route::serial_split;
    return Route::serial;
}

Route choose_sort(std::size_t n, std::size_t threads, bool doubles, Tried tried, const SortShape* shape) {
    if (n < kParallelSortMin || threads < 2) return choose_serial_sort(n, doubles, tried, shape);
    const Route pool_route = threads <= kFewThreads ? Route::pool_ranges : Route::pool_sample_sort;
    // Keys and pairs read their sample only for a run's try.
    if (!doubles && n < kCopyRunMin) return pool_route;
    if (!shape) return Route::needs_sample;
    if (n >= kCopyRunMin && !tried.has(Route::pool_run) && (shape->rises || shape->falls)) return Route::pool_run;
    if (doubles) {
        const bool few = shape->distinct.size() <= kCountedKeysMost;
        if (few && n >= kFewOnPoolMin && !tried.has(Route::pool_few_keys)) return Route::pool_few_keys;
        if ((few && n < kFewOnPoolMin) || !pool_pays(n, threads, *shape, kF64PoolSizes))
            return choose_serial_sort(n, true, tried, shape);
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
    const bool ranked_first = cpu::kHasAvx2 && shape->distinct > kArgRankedKeysMin && n < kArgPoolSplitMin;
    if (shape->distinct <= kCountedKeysMost && !ranked_first && !tried.has(Route::arg_few_keys))
        return Route::arg_few_keys;
    const bool few = shape->distinct <= kArgMaxSplitters;
    const bool one_thread = !(on_pool && n >= kArgPoolSplitMin);
    if (!few && one_thread && shape->repeats && !tried.has(Route::arg_numbered)) return Route::arg_numbered;
    if (!few && one_thread && n < kArgSplitAlwaysMin) return shape->clustered ? Route::arg_clusters : Route::arg_whole;
    return Route::arg_ranges;
}

Route choose_unique(std::size_t n, std::size_t threads, Tried tried, const UniqueShape* shape) {
    if (n < kParallelSortMin) return Route::unique_serial;
    if (!shape) return Route::needs_sample;
    if (!tried.has(Route::unique_few_keys) && shape->bits.distinct.size() <= kUniqueFewKeys)
        return Route::unique_few_keys;
    if (!tried.has(Route::unique_around_heavy) && shape->heavy) return Route::unique_around_heavy;
    return pool_pays(n, threads, shape->values, kBitsPoolSizes) ? Route::unique_sorted : Route::unique_serial;
}

}  // namespace th::sort
