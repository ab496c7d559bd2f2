// The sort of one thread: all of the input when the chooser keeps it off
// the pool. Doubles of a few keys are counted (few_key_sort.h); others go
// to F64Sort, split around the sample's pivot as they load when the input
// is large; keys and (key, position) pairs go to the vector sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/sort/kernels.h"
#include "core/sort/f64_sort.h"
#include "core/sort/few_key_sort.h"
#include "core/sort/key_sort.h"
#include "core/sort/keys.h"
#include "core/sort/route.h"
#include "core/sort/sort_blocks.h"
#include "core/sort/vector_sort.h"

namespace th::sort::detail {

// The n elements that load writes, sorted into items on this thread by
// the chooser's route (serial, serial_split or serial_few_keys; route.h),
// with the shape of the call's sample where it drew one. False when the
// count of few keys meets a key the sample missed, items then holding no
// result. Bare keys and (key, position) pairs that compare equal are the
// same bits, so an unstable sort gives the stable order; doubles need
// F64Sort.
template <class T, class Load>
bool sort_serial(Route route, std::size_t n, const Load& load, T* items, const SortShape* shape) {
    if constexpr (std::is_same_v<T, double>) {
        if (route == Route::serial_few_keys) return sort_few_serial(n, load, shape->distinct, items);
        // The take reads each block once, where it lies if it can: a copy
        // first wrote every value (to the stack, or where it goes) and read
        // it back.
        const double* const source = contiguous_elements(load);
        // Zeros or NaNs in the sample of a large input: room for them all
        // at once, in memory that stays untouched beyond what they fill.
        const std::size_t expected_aside = shape && n >= kPivotSplitMin && shape->aside != 0 ? n : 0;
        if (route == Route::serial_split) {
            F64Sort sort(items, n, shape->pivot);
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
            return true;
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
    return true;
}

}  // namespace th::sort::detail
