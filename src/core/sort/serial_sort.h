// The sort of one thread: all of the input when the pool is not worth its
// passes, or has one thread. Doubles of a few keys are counted
// (few_key_sort.h); others go to F64Sort, split around a sampled pivot as
// they load when the input is large; keys and (key, position) pairs go to
// the vector sort.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/sort/kernels.h"
#include "core/sort/f64_sort.h"
#include "core/sort/few_key_sort.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"
#include "core/sort/sort_blocks.h"
#include "core/sort/vector_sort.h"

namespace th::sort::detail {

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
    if (!kernels().vectors || numbers < kSample / 2) return false;
    // A sample in order, either way, foretells a run, which the sort finds
    // as the values come in when it does not split them.
    if (std::is_sorted(sample, sample + numbers) || std::is_sorted(sample, sample + numbers, std::greater<>()))
        return false;
    std::nth_element(sample, sample + numbers / 2, sample + numbers);
    pivot = sample[numbers / 2];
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
        // The take reads each block once, where it lies if it can: a copy
        // first wrote every value (to the stack, or where it goes) and read
        // it back.
        const double* const source = contiguous_elements(load);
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
                if (source) {
                    sort.take(source + from, m);
                    return;
                }
                load(from, from + m, block);
                sort.take(block, m);
            });
            sort.finish();
            return;
        }
        // A block not read where it lies is loaded where the sort keeps its
        // next value, which F64Sort::take allows: one copy of the input
        // instead of two.
        F64Sort sort(items);
        sort.expect_aside(expected_aside);
        for_blocks(0, n, [&](std::size_t from, std::size_t m) {
            if (source) {
                sort.take(source + from, m, from + m);
                return;
            }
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

}  // namespace th::sort::detail
