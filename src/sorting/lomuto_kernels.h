// The Lomuto partition's steps over a lane of argpartition, a vector of
// pairs at a time on AVX2 and AVX-512: the kernels of its passes, of its
// first pass's reading of the lane, and of its runs of steps that only move
// the pivot. The selection that drives them is argpartition_kernels.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/sort/keys.h"

namespace th::sorting::lomuto {

// A lane of argpartition: each value beside its flat position, in two
// arrays, the positions already as the doubles of the result (exact below
// 2**53), moved as they are.
struct Pairs {
    double* value;
    double* position;

    void swap(std::size_t i, std::size_t j) const noexcept {
        std::swap(value[i], value[j]);
        std::swap(position[i], position[j]);
    }
};

// The step's rule: whether x goes before the pivot (nan_pivot: the pivot
// is a NaN, before which every number comes).
inline bool before_pivot(double x, double pivot, bool nan_pivot) noexcept { return nan_pivot ? x == x : x < pivot; }

// One step of the Lomuto pass, for the pair at m: the front's new end.
inline std::size_t lomuto_step(const Pairs& p, std::size_t s, std::size_t m, double pivot, bool nan_pivot) noexcept {
    if (!before_pivot(p.value[m], pivot, nan_pivot)) return s;
    p.swap(s, m);
    return s + 1;
}

// How many of the `count` values the steps of a pass around `pivot` would
// take before it (where the pass would leave its pivot), found by reading
// them alone.
std::size_t count_before(const double* values, std::size_t count, double pivot) noexcept;

// The steps of a pass for the pairs m..end, the front ending at s (it
// starts at `first`, the pass's first place), around `pivot` (nan_pivot:
// the pivot is a NaN, before which every number comes): the front's new
// end. Only called where the processor has the path's instructions. The
// steps move the pairs (`source` and `first_position` unused); or, for a
// first pass, the positions alone, each value read from the lane
// (`source`, its first pair's flat position `first_position`) as they
// reach it, p.value never touched; or the positions alone of pairs in
// memory, each value gathered from the array (`source`) at its position.
// The arrangement of the positions is the same (see lomuto_kernels.cpp):
// the quickselect holds no copy of the values of a long range.
using StepsKernel = std::size_t (*)(const Pairs& p, std::size_t first, std::size_t s, std::size_t m,
                                    std::size_t end, double pivot, bool nan_pivot, const double* source,
                                    double first_position) noexcept;

// The values of `array` at the flat positions of `count` pairs, into `out`,
// a vector at a time (gathered).
void read_values_avx512(const double* array, const double* position, double* out, std::size_t count) noexcept;
void read_values_avx2(const double* array, const double* position, double* out, std::size_t count) noexcept;

// Where skip_runs stopped, and the pivot then.
struct SkipRun {
    std::size_t low;
    double top_value;
    double top_position;
};

// The quickselect's steps whose pivot is not above `lowest` (they only
// move the pivot), a vector of step pairs at a time from `low`, the pivot
// held as (top_value, top_position): see lomuto_kernels.cpp.
SkipRun skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                         double top_value, double top_position) noexcept;
SkipRun skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                       double top_value, double top_position) noexcept;
// The same over the positions alone (p.value not touched), each value
// gathered from `array` at its flat position; top_value is returned 0.
SkipRun gathered_skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                                  double top_position, const double* array) noexcept;
SkipRun gathered_skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k, double lowest,
                                double top_position, const double* array) noexcept;

// A long lane of argpartition read as keys, half the bytes of its pairs for
// the first passes, which move the whole lane: item i holds the high half
// of the order key of its pair's value above the pair's place in the lane
// (32 bits). Where an item's high half ties with the pivot's, the value is
// read from the lane itself (`values`, `start`, `inner`).
struct KeyedLane {
    std::int64_t* items;
    const double* values;
    std::size_t start;
    std::size_t inner;

    // A value's order key: nan_last_key (core/sort/keys.h) as a signed
    // integer, whose order AVX2's compares take. One key for both zeros,
    // one for every NaN (the largest: its high half is the NaNs' alone).
    static constexpr std::int64_t kNanKey = INT64_MAX;
    static constexpr std::int64_t kHighHalf = ~std::int64_t{0xFFFFFFFF};
    static std::int64_t order_key(double x) noexcept {
        return std::bit_cast<std::int64_t>(nan_last_key(x) ^ (std::uint64_t{1} << 63));
    }
    // Whether an item whose high half ties with the pivot's key must be
    // settled by its value: not where the key's low half is zero, nor for
    // a NaN pivot, whose ties are all NaNs, equal to it.
    static bool may_tie(std::int64_t pivot) noexcept { return (pivot & ~kHighHalf) != 0 && pivot != kNanKey; }
    static std::size_t place(std::int64_t item) noexcept { return static_cast<std::uint32_t>(item); }
    double value(std::int64_t item) const noexcept { return values[start + place(item) * inner]; }
    // The item of the lane's place i, as read.
    std::int64_t item_at(std::size_t i) const noexcept {
        return (order_key(values[start + i * inner]) & kHighHalf) | static_cast<std::int64_t>(i);
    }
    std::int64_t key(std::int64_t item) const noexcept { return order_key(value(item)); }
    // Whether the item's value comes before the value of key `pivot`.
    bool before(std::int64_t item, std::int64_t pivot) const noexcept {
        if (item < (pivot & kHighHalf)) return true;
        if (!may_tie(pivot) || (item & kHighHalf) != (pivot & kHighHalf)) return false;
        return key(item) < pivot;
    }
};

// The keyed lane's kernels, only called where the processor has AVX2. The
// items of [from, to) read from the lane, the place in their low half:
void read_keys(const KeyedLane& lane, std::size_t from, std::size_t to) noexcept;

// What a pass has still to read of the lane: the items from `from` on (the
// pass reads them just ahead of its steps), where the item at `swapped` is
// the one of the pass's last place (its pivot's, read before the pass).
struct KeyReading {
    std::size_t from;
    std::size_t swapped;
};

// One Lomuto pass over the items of [low, high) around the value of key
// `pivot`, as lomuto_steps makes it over pairs: the front's end.
std::size_t key_steps_avx512(const KeyedLane& lane, std::size_t low, std::size_t high, std::int64_t pivot,
                             KeyReading reading) noexcept;
std::size_t key_steps_avx2(const KeyedLane& lane, std::size_t low, std::size_t high, std::int64_t pivot,
                           KeyReading reading) noexcept;

// The vector kernels of one path, by the vector's width; the baseline path
// has none (vector_kernels() is null there) and takes the steps one by one.
struct VectorKernels {
    // Two vectors of pairs: the least run skip_runs takes.
    std::size_t skip_span;
    StepsKernel steps;
    StepsKernel position_steps;
    StepsKernel gathered_steps;
    decltype(&read_values_avx2) read_values;
    decltype(&skip_runs_avx2) skip_runs;
    decltype(&gathered_skip_runs_avx2) gathered_skip_runs;
    decltype(&key_steps_avx2) key_steps;
};

// The table of this process's path (the engine's table, core/sort/kernels.h), or null.
const VectorKernels* vector_kernels() noexcept;

// The items back to pairs: the values of [low, high] from the lane (its
// other places are left as they are), and every place's flat position as a
// double, in the items' own memory where p.position is that.
void keys_to_pairs(const KeyedLane& lane, const Pairs& p, std::size_t length, std::size_t low,
                   std::size_t high) noexcept;

}  // namespace th::sorting::lomuto
