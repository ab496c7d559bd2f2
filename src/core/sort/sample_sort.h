// Sorting 64-bit unsigned keys, alone or each carried with a position, or
// doubles by the f64 ordering, in ascending order. The sorts are stable, so
// their result is one fixed sequence: any algorithm and any number of
// threads give the same bytes. Callers map their own orders onto keys
// (core/sort/keys.h, the set group's bit-pattern and total orders) and read
// values back from the sorted keys.
//
//     SortedRanges<std::uint64_t> s = sort_loaded<std::uint64_t>(n, load);
//
// This file holds the callers' entry and the sorts of the pool: the sample
// sort and, on a pool of two or three threads, one range per thread. The
// chooser of the route (route.h), the sort of one thread (serial_sort.h, f64_sort.h),
// the count of a few keys (few_key_sort.h), the splitters (splitters.h) and
// the passes they all share (sort_blocks.h) have files of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/sort/kernels.h"
#include "core/pool.h"
#include "core/sort/f64_sort.h"
#include "core/sort/few_key_sort.h"
#include "core/sort/key_sort.h"
#include "core/sort/keys.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/range_passes.h"
#include "core/sort/route.h"
#include "core/sort/serial_sort.h"
#include "core/sort/sort_blocks.h"
#include "core/sort/splitters.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

namespace th::sort {

// Sorted elements held as consecutive ranges: every key of range r is below
// every key of range r + 1, so each range can be finished on its own.
template <class T>
struct SortedRanges {
    ScratchArray<T> items;             // ascending by key
    std::vector<std::size_t> bounds;  // range r is items[bounds[r], bounds[r + 1])
    bool odd_ranges_one_key = false;  // every odd range holds a single key

    std::size_t ranges() const noexcept { return bounds.size() - 1; }
};

namespace detail {

// Keys that are splitters of every sort of T. Doubles: the zeros' key, the
// NaNs' key and the infinities', so that the zeros and the NaNs each fill
// an equal-key range, which the stable scatter leaves in input order, and
// the ranges between hold the finite numbers other than zero, which the
// vector sort takes as they are.
template <class T>
std::vector<std::uint64_t> forced_splitters() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if constexpr (std::is_same_v<T, double>)
        return {nan_last_key(-kInf), nan_last_key(0.0), nan_last_key(kInf),
                nan_last_key(std::numeric_limits<double>::quiet_NaN())};
    else
        return {};
}

// A range sorted again goes back to its place in tasks of this many.
inline constexpr std::size_t kScatterCopy = std::size_t{1} << 16;

// Whether x comes before y by key: doubles compare as doubles, NaN last.
inline bool before(double x, double y) noexcept { return (x < y) | ((y != y) & (x == x)); }
template <class T>
bool before(const T& x, const T& y) noexcept {
    return key_of(x) < key_of(y);
}

// Whether the keys of items[0, n) never fall, a block at a time. The
// passes that cut the input into ranges are stable, so a range in this
// order, as a sorted stretch of the input leaves it, is the stable order
// already.
template <class T>
bool keys_in_order(const T* items, std::size_t n) noexcept {
    if constexpr (std::is_same_v<T, double>) return doubles_in_order(items, n);
    for (std::size_t from = 1; from < n; from += kSearchBlock) {
        const std::size_t to = std::min(n, from + kSearchBlock);
        bool falls = false;
        for (std::size_t i = from; i < to; ++i) falls |= before(items[i], items[i - 1]);
        if (falls) return false;
    }
    return true;
}

// A range sorted by one thread where it lies: doubles with their zeros,
// infinities and NaNs set aside as on one thread.
template <class T>
void finish_range(T* items, std::size_t n) {
    if (keys_in_order(items, n)) return;
    if constexpr (std::is_same_v<T, double>)
        sort_f64(items, n);
    else
        vector_sort(items, n);
}

// Whether each key of items[0, n) comes strictly before the next, or is
// the same bits: the order of a falling input turned around, which is its
// stable order when no two of its equal keys differ in their bits (the
// signed zeros, NaNs of other payloads).
template <class T>
bool rises_or_repeats(const T* items, std::size_t n) noexcept {
    bool breaks = false;
    for (std::size_t i = 1; i < n; ++i)
        breaks |= !before(items[i - 1], items[i]) && std::memcmp(&items[i - 1], &items[i], sizeof(T)) != 0;
    return !breaks;
}

// The n elements that load writes, copied into items on the pool, when
// they are a run: keys that never fall (a sorted input is its own stable
// order), or, `falling`, keys that rise or repeat their bits once turned
// around, each piece copied to its place from the end. Asked for when a
// sample drawn in input order is such a run (from kCopyRunMin elements
// on); false at the first piece found otherwise, which spares the pieces
// not yet begun, and items then holds no result.
template <class T, class Load>
bool copy_run(std::size_t n, const Load& load, T* items, bool falling) {
    std::atomic<bool> breaks{false};
    pool::parallel_for(n, kScatterCopy, [&](std::size_t begin, std::size_t end) {
        if (breaks.load(std::memory_order_relaxed)) return;
        const std::size_t m = end - begin;
        T* const out = items + (falling ? n - end : begin);
        load(begin, end, out);
        if (falling) std::reverse(out, out + m);
        // The element that goes just before the piece, when one does.
        bool joins = true;
        if (falling ? end != n : begin != 0) {
            const std::size_t at = falling ? end : begin - 1;
            T prior{};
            load(at, at + 1, &prior);
            joins = falling ? before(prior, out[0]) || std::memcmp(&prior, &out[0], sizeof(T)) == 0
                            : !before(out[0], prior);
        }
        if (!joins || !(falling ? rises_or_repeats(out, m) : keys_in_order(out, m)))
            breaks.store(true, std::memory_order_relaxed);
    });
    return !breaks.load();
}

// The range of a key among a few splitters: how many are below it.
inline std::uint64_t range_among(const std::vector<std::uint64_t>& splitters, std::uint64_t key) noexcept {
    std::uint64_t r = 0;
    for (std::uint64_t s : splitters) r += std::uint64_t{s < key};
    return r;
}

// Elements that sort_in_parts can split four at a time on AVX2.
template <class T>
inline constexpr bool kSplitsWide = std::is_same_v<T, double> || std::is_same_v<T, std::uint64_t>;

// Whether it does: on AVX2, and for doubles only by splitters other than
// the NaNs' key (no key is above it, while a NaN compares above every
// double).
inline bool splits_wide(const std::vector<std::uint64_t>& splitters, bool doubles) {
    const std::uint64_t nan = nan_last_key(std::numeric_limits<double>::quiet_NaN());
    return kernels().vectors && !(doubles && std::find(splitters.begin(), splitters.end(), nan) != splitters.end());
}

// Splits the n elements that load writes into items by their part, the
// number of splitters below their key, in input order within each part,
// on the pool in chunks; returns the bounds of the parts. Each chunk counts
// its elements of every part, then loads them again and writes each from
// where its part starts in the chunk. Four at a time (kSplitsWide; the
// caller asks splits_wide) or one by one.
template <bool kWide, class T, class Load>
std::vector<std::size_t> split_in_parts(std::size_t n, const Load& load, const std::vector<std::uint64_t>& splitters,
                                        T* items) {
    const std::size_t parts = splitters.size() + 1;
    const std::size_t chunk = scatter_chunk(n);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> counts(chunks * parts, 0);
    // The splitters as elements: doubles are compared as doubles.
    std::vector<T> split(kWide ? splitters.size() : 0);
    if constexpr (kWide)
        for (std::size_t j = 0; j < split.size(); ++j) {
            if constexpr (std::is_same_v<T, double>)
                split[j] = value_of_key(splitters[j]);
            else
                split[j] = splitters[j];
        }
    for_chunk_blocks<T>(n, chunk, load, [&](std::size_t c, std::size_t, const T* block, std::size_t m) {
        std::size_t* count = counts.data() + c * parts;
        if constexpr (kWide)
            count_parts_avx2(block, m, split.data(), split.size(), count);
        else
            for (std::size_t i = 0; i < m; ++i) ++count[range_among(splitters, key_of(block[i]))];
    });
    std::vector<std::size_t> at = counts;
    std::vector<std::size_t> bounds = scatter_offsets(at, chunks, parts);
    // Where each chunk's places in each part end, for the whole-vector stores.
    std::vector<std::size_t> ends(kWide ? at.size() : 0);
    for (std::size_t i = 0; i < ends.size(); ++i) ends[i] = at[i] + counts[i];
    for_chunk_blocks<T>(n, chunk, load, [&](std::size_t c, std::size_t, const T* block, std::size_t m) {
        std::size_t* next = at.data() + c * parts;
        if constexpr (kWide)
            scatter_parts_avx2(block, m, split.data(), split.size(), items, next, ends.data() + c * parts);
        else
            for (std::size_t i = 0; i < m; ++i) items[next[range_among(splitters, key_of(block[i]))]++] = block[i];
    });
    return bounds;
}

template <bool kSplitAgain, class T, class Load>
std::vector<std::size_t> sample_sort(std::size_t n, const Load& load, T* items);

// The sort of sort_loaded_into in `parts` ranges, one per thread of a
// small pool: a range is sorted by one thread, long and out of cache, but
// finding an element's range takes a compare or two, where the many
// ranges of the sample sort take a table and a search. Splitters come from
// a sample of its own, by the parts' rule of splitters.h; equal keys share
// a range. A sample in order, as sorted input or input of one key gives,
// or one the rule turns down, sends the input to the sample sort instead:
// its passes take sorted input a block at a time, and a key of many
// elements gets a range of its own, which needs no sort, where a part
// would sort them with the rest on one thread. The sample is its own: the
// chooser's 64 keys cut the parts less evenly than 64 keys a part, and a
// part that draws more than its share holds up the others.
template <class T, class Load>
std::vector<std::size_t> sort_in_parts(std::size_t n, const Load& load, T* items, std::size_t parts) {
    std::vector<std::uint64_t> sample = sample_keys<T>(n, parts * kPartSample, load);
    if (std::is_sorted(sample.begin(), sample.end())) return sample_sort<true>(n, load, items);
    std::sort(sample.begin(), sample.end());
    const std::vector<std::uint64_t> splitters = part_splitters(sample, parts);
    if (splitters.empty()) return sample_sort<true>(n, load, items);
    std::vector<std::size_t> bounds;
    if constexpr (kSplitsWide<T>)
        if (splits_wide(splitters, std::is_same_v<T, double>)) bounds = split_in_parts<true>(n, load, splitters, items);
    if (bounds.empty()) bounds = split_in_parts<false>(n, load, splitters, items);
    pool::parallel_for(parts, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) finish_range(items + bounds[r], bounds[r + 1] - bounds[r]);
    });
    return bounds;
}

// The sample sort of sort_loaded_into: the count and the scatter of
// range_passes.h, then each range between splitters sorted where it lies
// (a range of one key, or one left in order, is not). With kSplitAgain, a
// range of distinct keys past oversized_range is sorted by another sample
// sort.
template <bool kSplitAgain, class T, class Load>
std::vector<std::size_t> sample_sort(std::size_t n, const Load& load, T* items) {
    const Splitters splitters(n, kKeyRangeTarget,
                              sample_keys<T>(n, Splitters::sample_size(n, kKeyRangeTarget), load),
                              forced_splitters<T>());
    const std::size_t ranges = splitters.ranges();
    RangeCount count = count_ranges<false, T>(n, load, splitters, true);
    const std::vector<std::size_t> bounds = count.bounds;
    scatter_ranges(n, count, [&](std::size_t begin, std::size_t end, std::size_t* at) {
        T block[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            const std::uint8_t* r_in = count.range_of.data() + from;
            if (one_range(r_in, m)) {
                std::copy(block, block + m, items + at[r_in[0]]);
                at[r_in[0]] += m;
                return;
            }
            for (std::size_t i = 0; i < m; ++i) items[at[r_in[i]]++] = block[i];
        });
    });
    const std::size_t oversized = oversized_range(n);
    auto split_again = [&](std::size_t r) { return kSplitAgain && bounds[r + 1] - bounds[r] > oversized; };
    pool::parallel_for(ranges, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r)  // the odd ranges hold one key each
            if (r % 2 == 0 && !split_again(r) && !keys_in_order(items + bounds[r], bounds[r + 1] - bounds[r]))
                vector_sort(items + bounds[r], bounds[r + 1] - bounds[r]);
    });
    if constexpr (kSplitAgain)
        for (std::size_t r = 0; r < ranges; r += 2)
            if (split_again(r)) {
                const std::size_t size = bounds[r + 1] - bounds[r];
                T* range = items + bounds[r];
                auto load_range = [range](std::size_t begin, std::size_t end, T* out) {
                    std::copy(range + begin, range + end, out);
                };
                ScratchArray<T> sorted(size);
                sample_sort<false>(size, load_range, sorted.data());
                pool::parallel_for(size, kScatterCopy, [&](std::size_t begin, std::size_t end) {
                    std::copy(sorted.data() + begin, sorted.data() + end, range + begin);
                });
            }
    return bounds;
}

}  // namespace detail

namespace detail {

// The elements sorted by one route into items; false when the route is a
// try that gave up (route.h), items then holding no result.
template <class T, class Load>
bool sort_by_route(Route route, std::size_t n, const Load& load, T* items, const SortShape* shape,
                   std::size_t threads, std::vector<std::size_t>& bounds) {
    bounds = {0, n};
    switch (route) {
        case Route::pool_run:
            return copy_run(n, load, items, shape->falls);
        case Route::pool_few_keys:
            if constexpr (std::is_same_v<T, double>) return sort_few_on_pool(n, load, shape->distinct, items);
            return false;
        case Route::pool_ranges:
            bounds = sort_in_parts(n, load, items, threads);
            return true;
        case Route::pool_sample_sort:
            bounds = sample_sort<true>(n, load, items);
            return true;
        default:
            return sort_serial(route, n, load, items, shape);
    }
}

// sort_loaded_into's work on a pool of `threads`; returns the route that
// served it.
template <class T, class Load>
Route sort_chosen(std::size_t n, std::size_t threads, const Load& load, T* items, const SortShape* given,
                  std::vector<std::size_t>& bounds) {
    constexpr bool kDoubles = std::is_same_v<T, double>;
    SortShape drawn;
    const SortShape* shape = given;
    Tried tried;
    for (;;) {
        const Route route = choose_sort(n, threads, kDoubles ? Items::doubles : Items::keys, tried, shape);
        if (route == Route::needs_sample) {
            drawn = shape_of(sample_keys<T>(n, kShapeSample, load), kDoubles ? Keys::of_doubles : Keys::other);
            shape = &drawn;
        } else if (sort_by_route(route, n, load, items, shape, threads, bounds)) {
            note_route(route);
            return route;
        } else {
            tried.add(route);
        }
    }
}

}  // namespace detail

// The n elements that load(begin, end, out) writes (elements [begin, end)
// to out[0, end - begin)), sorted by key into items[0, n) and stable: equal
// keys keep their input order; returns the bounds of the key ranges. The
// chooser (route.h) picks the route from n, the pool's size and one sample
// of the input, drawn here unless the caller gives its shape (`shape`, of
// a sample of the same keys in input order): one thread, a run copied on
// the pool, few keys counted on the pool, one range per thread on a small
// pool, or the sample sort, whose chunks count their elements per key range
// and scatter them in chunk order, and whose ranges are sorted one task
// each. The bounds come from n, the data and a random sample, and on a
// pool of at most kFewThreads from its size too (sort_in_parts): a caller
// must give the same result whatever ranges it is handed. `load` runs on
// the pool's threads, and twice for every element: each pass loads its
// chunk again, a block at a time, and the first writes down each element's
// range in a byte, so that beside `items` the sort holds an eighth of the
// input's bytes at most (and a copy of a range that it sorts again).
// `items` must not overlap what `load` reads.
template <class T, class Load>
std::vector<std::size_t> sort_loaded_into(std::size_t n, const Load& load, T* items, const SortShape* shape = nullptr) {
    std::vector<std::size_t> bounds;
    detail::sort_chosen(n, pool::thread_count(), load, items, shape, bounds);
    return bounds;
}

// The distinct keys of the n elements that load writes, sorted in `keys`
// (room for n) on this thread and written ascending to the memory that
// out_for(count) gives for them.
template <class Load, class Out>
void distinct_keys_serial(std::size_t n, const Load& load, std::uint64_t* keys, const Out& out_for) {
    KeySort sort(keys, n);
    detail::for_blocks(0, n, [&](std::size_t from, std::size_t m) {
        load(from, from + m, keys + from);
        sort.take(m);
    });
    sort.write_distinct(out_for(sort.sort_distinct()));
}

// Doubles sorted where they lie, on a pool of `threads` (one for a lane
// sorted inside a task of the pool), by the chooser's route; returns it.
// The one-thread take sorts them in place (sort_f64); every other route
// sorts into a buffer, which is copied back.
Route sort_in_place(double* values, std::size_t n, std::size_t threads);

// The same sort into a working buffer of its own.
template <class T, class Load>
SortedRanges<T> sort_loaded(std::size_t n, const Load& load, const SortShape* shape = nullptr) {
    SortedRanges<T> out{ScratchArray<T>(n), {}};
    const Route route = detail::sort_chosen(n, pool::thread_count(), load, out.items.data(), shape, out.bounds);
    out.odd_ranges_one_key = route == Route::pool_sample_sort;
    return out;
}

}  // namespace th::sort
