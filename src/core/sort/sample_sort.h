// Sorting 64-bit unsigned keys, alone or each carried with a position, or
// doubles by the f64 ordering, in ascending order. The sorts are stable, so
// their result is one fixed sequence: any algorithm and any number of
// threads give the same bytes. Callers map their own orders onto keys
// (core/sort/keys.h, the set group's bit-pattern and total orders) and read
// values back from the sorted keys.
//
//     SortedRanges<std::uint64_t> s = sort_loaded<std::uint64_t>(n, load);
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/cpu_features.h"
#include "core/pool.h"
#include "core/sort/few_keys.h"
#include "core/sort/key_table.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

namespace th::sort {

inline std::uint64_t key_of(std::uint64_t key) noexcept { return key; }
inline std::uint64_t key_of(const Keyed& k) noexcept { return k.key; }
inline std::uint64_t key_of(double v) noexcept { return nan_last_key(v); }

// The values in place by the f64 ordering, stable: equivalent values keep
// their input order and their bits. Only the zeros and the NaNs differ in
// their bits under one key; the vector sort takes the finite numbers
// other than zero, and the rest are laid back around its result, the
// zeros and the NaNs in input order.
void sort_f64(double* values, std::size_t n);

// sort_f64 fed a block at a time: the values go into `values` on their
// way in, so the sort itself makes one pass over the memory before the
// vector sort and one after it only when zeros or infinities must move in.
// The zeros and the NaNs wait in a buffer of their own, in input order,
// and the infinities are counted; on AVX2 and AVX-512 a vector at a time
// whatever their number (take_avx2 in quicksort_avx2.h).
//
// Given the count of values to come and a pivot (on AVX2 only), the sort
// splits the numbers around the pivot as they come in: those not above it
// from the front of `values`, the others from the back. That split is the
// vector sort's first pass over the memory, made in the same pass as the
// copy.
class F64Sort {
public:
    explicit F64Sort(double* values) noexcept : values_(values), run_(cpu::kHasAvx2 ? 2 : 0), aside_(values) {}
    F64Sort(double* values, std::size_t n, double pivot) noexcept
        : values_(values), split_(true), pivot_(pivot), upper_(n), end_(n), run_(0), aside_(values) {}
    F64Sort(const F64Sort&) = delete;
    F64Sort& operator=(const F64Sort&) = delete;
    // Appends block[0, m). Unless the sort splits, block must be the
    // values' own memory from the next position to fill on (kept() or
    // after); when it splits, memory apart from them.
    void take(const double* block, std::size_t m);
    // Where the next value kept will go: values_ + kept() onwards is free.
    std::size_t kept() const noexcept { return front_ ? asides_ : kept_; }
    // Sorts what was taken into values[0, taken).
    void finish();
    // Room for `count` values set aside, made at once when the first
    // number comes: a buffer grown as they come would copy what it holds at
    // every step.
    void expect_aside(std::size_t count) noexcept { expected_aside_ = count; }

private:
    std::size_t take_vectors(const double* block, std::size_t m, TakeNumbers how) noexcept;
    void take_scalar(const double* block, std::size_t m) noexcept;
    void make_room_aside(std::size_t more);
    void leave_front(std::size_t more);

    double* values_;
    bool split_ = false;
    double pivot_ = 0;
    std::size_t upper_ = 0;  // splitting: the numbers above the pivot are values_[upper_, end_)
    std::size_t end_ = 0;
    std::size_t kept_ = 0;  // finite numbers other than zero (splitting: not above the pivot), at the front
    // The zeros and the NaNs, in input order. Until the first number comes
    // they lie at the front of the values themselves, where an input of
    // zeros, infinities and NaNs alone then needs no other memory; then in
    // the object itself until they outgrow it (most sorts have none), then
    // in a buffer that grows.
    bool front_ = true;
    bool mixed_ = false;  // the last block taken held many values to set aside
    // Without a split, on AVX2, the order of the numbers kept so far: 2
    // none yet or all equal, 1 ascending, -1 descending, 0 neither (the
    // search stops; always, when splitting).
    int run_;
    static constexpr std::size_t kWidestVector = 8;  // the vector take writes this far past its last value
    static constexpr std::size_t kInlineAside = 256 + kWidestVector;
    double inline_aside_[kInlineAside];
    std::unique_ptr<double[]> grown_aside_;
    double* aside_;
    std::size_t aside_room_ = std::numeric_limits<std::size_t>::max();
    std::size_t expected_aside_ = 0;
    std::size_t asides_ = 0;
    std::size_t nans_ = 0;   // NaNs among the values aside
    std::size_t below_ = 0;  // -inf taken
    std::size_t above_ = 0;  // +inf taken
};

// Sorted elements held as consecutive ranges: every key of range r is below
// every key of range r + 1, so each range can be finished on its own.
template <class T>
struct SortedRanges {
    ScratchArray<T> items;             // ascending by key
    std::vector<std::size_t> bounds;  // range r is items[bounds[r], bounds[r + 1])
    bool odd_ranges_one_key = false;  // every odd range holds a single key

    std::size_t ranges() const noexcept { return bounds.size() - 1; }
};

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

// Whether the range bytes range[0, m), m > 0, are all the same.
bool one_range(const std::uint8_t* range, std::size_t m) noexcept;

// Whether keys[0, m) never fall.
bool keys_rise(const std::uint64_t* keys, std::size_t m) noexcept;

// The size past which a range of the sample sort with distinct keys in it
// is sorted by a sample sort of its own, on the whole pool: random splitters
// leave so large a range by bad luck alone, but it would hold up the sort.
std::size_t oversized_range(std::size_t n) noexcept;

// Distinct keys drawn from a sample of the input cut the key space
// into ranges: range 2c holds the keys strictly between splitters c - 1 and
// c, range 2c + 1 the keys equal to splitter c. A key repeated throughout
// the input thus fills a range that needs no sorting.
//
// A key finds its splitters through a table first: the span of the
// splitters is cut into equal buckets, and each bucket knows how many
// splitters lie below it. Most buckets hold at most a few splitters, and
// a key compares with those alone; keys of crowded buckets take the
// search over all of them.
class Splitters {
public:
    // How many sampled keys to take from n elements.
    static std::size_t sample_size(std::size_t n) noexcept;
    // From the sampled keys of n elements, in any order, and keys that are
    // splitters whether sampled or not.
    Splitters(std::size_t n, std::vector<std::uint64_t> sample, std::span<const std::uint64_t> always);

    std::size_t ranges() const noexcept { return 2 * count_ + 1; }

    // out[i] = the range of keys[i], for i < m <= kSearchBlock.
    void ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

    // The same when every key of keys[0, m) is a splitter, found in a
    // table, as the keys of an input of a few values are; false otherwise.
    bool ranges_of_splitters(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

private:
    std::vector<std::uint64_t> keys_;  // padded with ~0 to a power of two, and past the last window
    std::size_t count_ = 0;
    KeyTable table_;  // the splitters, when placed
    bool placed_ = false;
    std::uint64_t lowest_ = 0;  // the first bucket starts at the lowest splitter
    unsigned shift_ = 0;        // a bucket spans 2^shift_ keys
    std::vector<std::uint8_t> below_;  // below_[b]: the splitters below bucket b; one more entry for the end
};

// The chunk length of the counting and scattering passes: it depends on n
// alone, short enough that a medium input still makes several tasks.
std::size_t scatter_chunk(std::size_t n) noexcept;

// counts[c * ranges + r], chunk c's count in range r, becomes the position
// where chunk c writes its first element of range r; returns the ranges'
// bounds. Chunks follow one another inside each range: the scatter is stable.
std::vector<std::size_t> scatter_offsets(std::vector<std::size_t>& counts, std::size_t chunks, std::size_t ranges);

// Keys that are splitters of every sort of T. Doubles: the zeros' key, the
// NaNs' key and the infinities', so that the zeros and the NaNs each fill
// an equal-key range, which the stable scatter leaves in input order, and
// the ranges between hold the finite numbers other than zero, which the
// vector sort takes as they are.
template <class T>
std::vector<std::uint64_t> forced_splitters() {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    if constexpr (std::is_same_v<T, double>)
        return {nan_last_key(-kInfinity), nan_last_key(0.0), nan_last_key(kInfinity),
                nan_last_key(std::numeric_limits<double>::quiet_NaN())};
    else
        return {};
}

// Elements are loaded and their ranges found in blocks of this many.
inline constexpr std::size_t kSearchBlock = 256;
// A range sorted again goes back to its place in tasks of this many.
inline constexpr std::size_t kScatterCopy = std::size_t{1} << 16;

// f(from, m) for the blocks [from, from + m) of at most kSearchBlock
// elements that make up [begin, end), in order.
template <class F>
void for_blocks(std::size_t begin, std::size_t end, const F& f) {
    for (std::size_t from = begin; from < end; from += kSearchBlock) f(from, std::min(end - from, kSearchBlock));
}

// The seed of a sample of n elements: a process-wide value from the
// system's entropy, which no input can foresee, mixed with n. Repeated
// sorts of one input thus cut it alike, and each range meets the cache of
// the thread that took it before.
std::uint64_t sample_seed(std::size_t n) noexcept;

// The keys of `count` elements of the n that load writes, one at a random
// place in each of `count` equal stretches. Fixed places would let an
// input choose the splitters: one value laid on every sample point makes
// it the only splitter, and one thread sorts the rest. Random places cost
// nothing in the result: the sort is stable, so its bytes do not depend on
// where the work is cut, and every caller reads only the sorted elements
// and bounds that no run of equal keys crosses.
template <class T, class Load>
std::vector<std::uint64_t> sample_keys(std::size_t n, std::size_t count, const Load& load) {
    std::vector<std::uint64_t> sample(count);
    PivotRandom random(sample_seed(n));
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = j * n / count;
        const std::size_t at = begin + random.below((j + 1) * n / count - begin);
        T element{};  // load writes it; the compiler cannot tell that at + 1 does not wrap
        load(at, at + 1, &element);
        sample[j] = key_of(element);
    }
    return sample;
}

// visit(c, from, block, m) for every block of m <= kSearchBlock elements
// [from, from + m), loaded into a buffer on the stack, of every chunk c of
// n elements cut into chunks of `chunk`: the chunks as tasks on the pool,
// the blocks of a chunk in order.
template <class T, class Load, class Visit>
void for_chunk_blocks(std::size_t n, std::size_t chunk, const Load& load, const Visit& visit) {
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        T block[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            visit(begin / chunk, from, block, m);
        });
    });
}

// A pivot for F64Sort to split n doubles around as they are loaded: the
// median of the finite numbers other than zero among a sample, one drawn
// at random from each stretch of the input (pivot_random.h). None on
// machines without AVX2, below kSplitMin values, or when too few of the
// sample are such numbers. `aside` counts the zeros and NaNs sampled.
inline constexpr std::size_t kSplitMin = std::size_t{1} << 16;

template <class Load>
bool split_pivot(std::size_t n, const Load& load, double& pivot, std::size_t& aside) {
    constexpr std::size_t kSample = 63;
    aside = 0;
    if (n < kSplitMin) return false;
    PivotRandom random;
    const std::size_t step = n / kSample;
    double sample[kSample];
    std::size_t numbers = 0;
    for (std::size_t j = 0; j < kSample; ++j) {
        const std::size_t at = j * step + random.below(step);
        double v;
        load(at, at + 1, &v);
        if (not_finite_or_zero(std::bit_cast<std::uint64_t>(v)) == 0)
            sample[numbers++] = v;
        else
            aside += !std::isinf(v);
    }
    if (!cpu::kHasAvx2 || numbers < kSample / 2) return false;
    // A sample in order, either way, foretells a run, which the sort finds
    // as the values come in when it does not split them.
    if (std::is_sorted(sample, sample + numbers) || std::is_sorted(sample, sample + numbers, std::greater<>()))
        return false;
    std::nth_element(sample, sample + numbers / 2, sample + numbers);
    pivot = sample[numbers / 2];
    return true;
}

// The keys of few_keys.h for distinct keys in the order of nan_last_key, ascending.
FewKeys few_keys_of(const std::vector<std::uint64_t>& distinct) noexcept;

// Random samples of this many keys tell an input of few keys.
inline constexpr std::size_t kShapeSample = 64;

// From this many doubles on, the one-thread sort looks for few keys:
// up to kFewSerialKeys of them, or up to kFewKeys from kFewSerialManyMin
// on. Nine or more keys cost a count more compares than the quicksort's
// partitions take while the input stays in cache (measured with ten keys:
// 1.1 to 1.3 times its time at 10^5 and 10^6 values, 0.8 at 10^7).
inline constexpr std::size_t kFewSerialMin = std::size_t{1} << 12;
inline constexpr std::size_t kFewSerialKeys = 8;
inline constexpr std::size_t kFewSerialManyMin = std::size_t{1} << 22;
// sort_few_serial counts this many values a step.
inline constexpr std::size_t kFewSerialBlock = 1024;

// Doubles of the few distinct keys `distinct` (ascending, nan_last_key)
// on this thread, in one read and one write: each block of the input is
// counted by key, and the values of the one key whose bits vary, the
// zeros' or the NaNs', go on to the front of items in input order; then
// they move to their key's place, and every other key, one bit pattern,
// is a fill. The F64Sort would copy the input, set the zeros aside and
// move the numbers around them at the end: three writes of most values.
// False when the input holds a key beyond those, or when both the zeros'
// and the NaNs' keys are among them, or for a single key (F64Sort copies
// such input once, and finds it a run); items then holds no result.
template <class Load>
bool sort_few_serial(std::size_t n, const Load& load, const std::vector<std::uint64_t>& distinct, double* items) {
    const FewKeys keys = few_keys_of(distinct);
    std::size_t varied = keys.count;
    for (std::size_t j = 0; j < keys.count; ++j)
        if (distinct[j] == nan_last_key(0.0) || (keys.nan_last && j + 1 == keys.count)) {
            if (varied != keys.count) return false;
            varied = j;
        }
    if (keys.count == 1) return false;
    std::size_t counts[kFewKeys] = {};
    std::size_t gathered = 0;
    double block[kFewSerialBlock];
    for (std::size_t from = 0; from < n; from += kFewSerialBlock) {
        const std::size_t m = std::min(n - from, kFewSerialBlock);
        load(from, from + m, block);
        if (!count_few_keys(block, m, keys, counts)) return false;
        // gathered <= from: the whole vectors stored stay below items + from + m.
        if (varied != keys.count) gathered += gather_key(block, m, keys, varied, items + gathered);
    }
    std::size_t place[kFewKeys] = {};
    for (std::size_t j = 0, at = 0; j < keys.count; at += counts[j++]) place[j] = at;
    if (varied != keys.count && place[varied] != 0 && gathered != 0)
        std::memmove(items + place[varied], items, gathered * sizeof(double));
    for (std::size_t j = 0; j < keys.count; ++j)
        if (j != varied) std::fill_n(items + place[j], counts[j], keys.values[j]);
    return true;
}

// The n elements that load writes, sorted into items on this thread. Bare
// keys and (key, position) pairs that compare equal are the same bits, so
// an unstable sort gives the stable order; doubles need F64Sort.
template <class T, class Load>
void sort_serial(std::size_t n, const Load& load, T* items) {
    if constexpr (std::is_same_v<T, double>) {
        if (n >= kFewSerialMin) {
            std::vector<std::uint64_t> sample = sample_keys<double>(n, kShapeSample, load);
            std::sort(sample.begin(), sample.end());
            sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
            const std::size_t most = n >= kFewSerialManyMin ? kFewKeys : kFewSerialKeys;
            if (sample.size() <= most && sort_few_serial(n, load, sample, items)) return;
        }
        double pivot;
        std::size_t aside;
        const bool split = split_pivot(n, load, pivot, aside);
        // Zeros or NaNs in the sample: room for them all at once, in
        // memory that stays untouched beyond what they fill.
        const std::size_t expected_aside = aside != 0 ? n : 0;
        if (split) {
            F64Sort sort(items, n, pivot);
            sort.expect_aside(expected_aside);
            double block[kSearchBlock];
            for_blocks(0, n, [&](std::size_t from, std::size_t m) {
                load(from, from + m, block);
                sort.take(block, m);
            });
            sort.finish();
            return;
        }
        // Each block is loaded where the sort keeps its next value, which
        // F64Sort::take allows: one copy of the input instead of two.
        F64Sort sort(items);
        sort.expect_aside(expected_aside);
        for_blocks(0, n, [&](std::size_t from, std::size_t m) {
            double* next = items + sort.kept();
            load(from, from + m, next);
            sort.take(next, m);
        });
        sort.finish();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        KeySort sort(items, n);
        for_blocks(0, n, [&](std::size_t from, std::size_t m) {
            load(from, from + m, items + from);
            sort.take(m);
        });
        sort.finish();
    } else {
        load(std::size_t{0}, n, items);
        vector_sort(items, n);
    }
}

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
// sort, and it loses on keys that repeat throughout.
inline constexpr PoolSizes kF64PoolSizes{12'000'000, std::size_t{1} << 17, std::size_t{1} << 21};
// Whether the pool sorts n elements of that shape, other than few keys,
// faster than one thread does.
bool pool_pays(std::size_t n, const SampleShape& shape, const PoolSizes& sizes) noexcept;
// From this many elements on, the pool counts an input of few keys
// (sort_few_on_pool) faster than one thread.
inline constexpr std::size_t kFewOnPoolMin = std::size_t{1} << 17;

// sort_few_on_pool counts this many values a call.
inline constexpr std::size_t kFewBlock = 2048;

// The count of one chunk for sort_few_on_pool: its values of each key,
// the keys the sample missed among them, in whole blocks through
// few_keys.h as long as no key is missing; a piece that holds a missing
// key is counted one value at a time.
class FewKeyCount {
public:
    explicit FewKeyCount(const std::vector<std::uint64_t>& distinct);
    // Counts block[0, m); false once the chunk holds more than kFewKeys keys.
    bool add(const double* block, std::size_t m);
    // The keys met, those of the sample first, and the count of each.
    const std::vector<std::uint64_t>& keys() const noexcept { return seen_; }
    std::size_t count(std::size_t j) const noexcept { return tally_[j]; }

private:
    // Counts values[0, m) if they hold only keys known; false, with
    // nothing counted, otherwise.
    bool add_known(const double* values, std::size_t m) noexcept;
    // Counts values[0, m), learning keys; false past kFewKeys of them.
    bool add_one_by_one(const double* values, std::size_t m);
    void know();

    std::vector<std::uint64_t> seen_;
    FewKeys known_;                    // seen_ ascending
    std::size_t slot_[kFewKeys] = {};  // the place in seen_ of known_'s key j
    std::size_t tally_[kFewKeys] = {};
};

// Doubles of a few distinct keys on the pool, as the one-thread sort
// counts them: each chunk counts its values of every key (few_keys.h),
// then writes them after the same key's values of the chunks before it. A
// key other than the zeros' and the NaNs' is one bit pattern, a fill; the
// zeros and the NaNs keep their bits in input order. `sampled` holds the
// sample's keys ascending; keys it missed are found as the values are
// counted. False, with nothing written, when the input holds more than
// kFewKeys keys.
template <class Load>
bool sort_few_on_pool(std::size_t n, const Load& load, const std::vector<std::uint64_t>& sampled, double* items) {
    const std::size_t chunk = scatter_chunk(n);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<FewKeyCount> chunk_counts(chunks, FewKeyCount(sampled));
    std::atomic<bool> too_many{false};
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        double block[kFewBlock];
        FewKeyCount& counted = chunk_counts[begin / chunk];
        for (std::size_t from = begin; from < end && !too_many.load(std::memory_order_relaxed); from += kFewBlock) {
            const std::size_t m = std::min(end - from, kFewBlock);
            load(from, from + m, block);
            if (!counted.add(block, m)) too_many.store(true, std::memory_order_relaxed);
        }
    });
    if (too_many.load()) return false;
    // Keys a rare value brings in, which the sample missed, join those of
    // every chunk.
    std::vector<std::uint64_t> distinct;
    for (const FewKeyCount& counted : chunk_counts)
        distinct.insert(distinct.end(), counted.keys().begin(), counted.keys().end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > kFewKeys) return false;
    const FewKeys keys = few_keys_of(distinct);
    std::vector<std::size_t> at(chunks * keys.count, 0);
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::vector<std::uint64_t>& met = chunk_counts[c].keys();
        for (std::size_t j = 0; j < met.size(); ++j) {
            const std::size_t u = static_cast<std::size_t>(
                std::lower_bound(distinct.begin(), distinct.end(), met[j]) - distinct.begin());
            at[c * keys.count + u] = chunk_counts[c].count(j);
        }
    }
    const std::size_t count = keys.count;
    const std::vector<std::size_t> counts = at;
    scatter_offsets(at, chunks, count);
    const std::size_t zero = static_cast<std::size_t>(
        std::find(distinct.begin(), distinct.end(), nan_last_key(0.0)) - distinct.begin());
    const std::size_t nan = keys.nan_last ? count - 1 : count;
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        const std::size_t* tally = counts.data() + c * count;
        const std::size_t* place = at.data() + c * count;
        for (std::size_t j = 0; j < count; ++j)
            if (j != zero && j != nan) std::fill_n(items + place[j], tally[j], keys.values[j]);
        const bool zeros = zero < count && tally[zero] != 0;
        const bool nans = nan < count && tally[nan] != 0;
        if (!zeros && !nans) return;
        // A chunk of zeros alone, or of NaNs alone, is copied as it is.
        if (tally[zeros ? zero : nan] == end - begin) {
            for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
                load(from, from + m, items + place[zeros ? zero : nan] + (from - begin));
            });
            return;
        }
        std::size_t to_zero = zeros ? place[zero] : 0;
        std::size_t to_nan = nans ? place[nan] : 0;
        double block[kSearchBlock];
        double aside[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            if (zeros) {
                const std::size_t k = gather_key(block, m, keys, zero, aside);
                std::copy(aside, aside + k, items + to_zero);
                to_zero += k;
            }
            if (nans) {
                const std::size_t k = gather_key(block, m, keys, nan, aside);
                std::copy(aside, aside + k, items + to_nan);
                to_nan += k;
            }
        });
    });
    return true;
}

// Whether x comes before y by key: doubles compare as doubles, NaN last,
// without branches, so that a loop of it vectorises.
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
    return cpu::kHasAvx2 && !(doubles && std::find(splitters.begin(), splitters.end(), nan) != splitters.end());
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

// The splitter that cuts the sorted sample nearest its position `at`:
// sample[at] ends the first part, unless a run of its key reaches past
// `at` and the key before the run cuts nearer, which keeps the run whole
// in the next part (the keys of two values would otherwise fall in one
// part as often as not).
std::uint64_t splitter_near(const std::vector<std::uint64_t>& sorted, std::size_t at) noexcept;

// Whether a sorted sample holds fewer distinct keys than a quarter of its
// size, or a run of one key at least `heavy` long.
bool few_or_heavy_keys(const std::vector<std::uint64_t>& sorted, std::size_t heavy) noexcept;

template <bool kSplitAgain, class T, class Load>
std::vector<std::size_t> sample_sort(std::size_t n, const Load& load, T* items);

// The sort of sort_loaded_into in `parts` ranges, one per thread of a
// small pool: a range is sorted by one thread, long and out of cache, but
// finding an element's range takes a compare or two, where the many
// ranges of the sample sort take a table and a search. Splitters come from
// a sample, as in the sample sort; equal keys share a range. A sample in
// order, as sorted input or input of one key gives, or one of few keys or
// with a key in half a part's share of it, sends the input to the sample
// sort instead: its passes take sorted input a block at a time, and a
// key of many elements gets a range of its own, which needs no sort,
// where a part would sort them with the rest on one thread.
template <class T, class Load>
std::vector<std::size_t> sort_in_parts(std::size_t n, const Load& load, T* items, std::size_t parts) {
    constexpr std::size_t kSamplePerPart = 64;
    std::vector<std::uint64_t> sample = sample_keys<T>(n, parts * kSamplePerPart, load);
    if (std::is_sorted(sample.begin(), sample.end())) return sample_sort<true>(n, load, items);
    std::sort(sample.begin(), sample.end());
    if (few_or_heavy_keys(sample, kSamplePerPart / 2)) return sample_sort<true>(n, load, items);
    std::vector<std::uint64_t> splitters;
    for (std::size_t p = 1; p < parts; ++p) splitters.push_back(splitter_near(sample, p * kSamplePerPart));
    std::vector<std::size_t> bounds;
    if constexpr (kSplitsWide<T>)
        if (splits_wide(splitters, std::is_same_v<T, double>)) bounds = split_in_parts<true>(n, load, splitters, items);
    if (bounds.empty()) bounds = split_in_parts<false>(n, load, splitters, items);
    pool::parallel_for(parts, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) finish_range(items + bounds[r], bounds[r + 1] - bounds[r]);
    });
    return bounds;
}

// The sample sort of sort_loaded_into. Each pass takes a block whose
// elements all fall in one range at once: a run of equal keys or a sorted
// stretch is counted by its length, without a search for each key, and
// copied whole, where one element at a time would wait on the last one's
// count. With kSplitAgain, a range of distinct keys past oversized_range is
// sorted by another sample sort.
template <bool kSplitAgain, class T, class Load>
std::vector<std::size_t> sample_sort(std::size_t n, const Load& load, T* items) {
    const Splitters splitters(n, sample_keys<T>(n, Splitters::sample_size(n), load), forced_splitters<T>());
    const std::size_t ranges = splitters.ranges();
    const std::size_t chunk = scatter_chunk(n);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> offsets(chunks * ranges, 0);
    ScratchArray<std::uint8_t> range_of(n);
    for_chunk_blocks<T>(n, chunk, load, [&](std::size_t c, std::size_t from, const T* block, std::size_t m) {
        std::uint64_t keys[kSearchBlock];
        std::uint64_t range[kSearchBlock];
        for (std::size_t i = 0; i < m; ++i) keys[i] = key_of(block[i]);
        std::size_t* count = offsets.data() + c * ranges;
        std::uint8_t* r_out = range_of.data() + from;
        // Rising keys whose first and last share a range all lie in it.
        const std::uint64_t ends[2] = {keys[0], keys[m - 1]};
        splitters.ranges_of(ends, 2, range);
        if (range[0] == range[1] && keys_rise(keys, m)) {
            std::memset(r_out, static_cast<int>(range[0]), m);
            count[range[0]] += m;
            return;
        }
        if (!splitters.ranges_of_splitters(keys, m, range)) splitters.ranges_of(keys, m, range);
        for (std::size_t i = 0; i < m; ++i) r_out[i] = static_cast<std::uint8_t>(range[i]);
        for (std::size_t i = 0; i < m; ++i) ++count[range[i]];
    });
    std::vector<std::size_t> bounds = scatter_offsets(offsets, chunks, ranges);
    for_chunk_blocks<T>(n, chunk, load, [&](std::size_t c, std::size_t from, const T* block, std::size_t m) {
        std::size_t* at = offsets.data() + c * ranges;
        const std::uint8_t* r_in = range_of.data() + from;
        if (one_range(r_in, m)) {
            std::copy(block, block + m, items + at[r_in[0]]);
            at[r_in[0]] += m;
            return;
        }
        for (std::size_t i = 0; i < m; ++i) items[at[r_in[i]]++] = block[i];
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

// The n elements that load(begin, end, out) writes (elements [begin, end)
// to out[0, end - begin)), sorted by key into items[0, n) and stable: equal
// keys keep their input order; returns the bounds of the key ranges. From
// kParallelSortMin on, a sample sort on the pool: chunks count their
// elements per key range and scatter them in chunk order, and the ranges
// are sorted one task each. The bounds come from n, the data and a random
// sample, and on a pool of at most kFewThreads from its size too
// (sort_in_parts): a caller must give the same result whatever ranges it
// is handed. `load` runs on the pool's threads, and twice for every
// element: each pass loads its chunk again, a block at a time, and the
// first writes down each element's range in a byte, so that beside `items`
// the sort holds an eighth of the input's bytes at most (and a copy of a
// range that it sorts again). With one thread (sorts_on_pool), one range
// sorted in items; doubles on the pool take the route a sample of them
// picks first, and a few keys counted (sort_few_on_pool) or an input the
// pool would sort slower than one thread (pool_pays) is one range too.
// `items` must not overlap what `load` reads.
template <class T, class Load>
std::vector<std::size_t> sort_loaded_into(std::size_t n, const Load& load, T* items) {
    using namespace detail;
    if (!sorts_on_pool(n)) {
        sort_serial(n, load, items);
        return {0, n};
    }
    if constexpr (std::is_same_v<T, double>) {
        const SampleShape shape = shape_of(sample_keys<double>(n, kShapeSample, load));
        const bool few = !shape.few.empty();
        if (few && n >= kFewOnPoolMin && sort_few_on_pool(n, load, shape.few, items)) return {0, n};
        if ((few && n < kFewOnPoolMin) || !pool_pays(n, shape, kF64PoolSizes)) {
            sort_serial(n, load, items);
            return {0, n};
        }
    }
    if (!sample_sorts(n)) return sort_in_parts(n, load, items, pool::thread_count());
    return sample_sort<true>(n, load, items);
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

// The same sort into a working buffer of its own.
template <class T, class Load>
SortedRanges<T> sort_loaded(std::size_t n, const Load& load) {
    SortedRanges<T> out{ScratchArray<T>(n), {}};
    out.bounds = sort_loaded_into(n, load, out.items.data());
    out.odd_ranges_one_key = detail::sample_sorts(n);
    return out;
}

}  // namespace th::sort
