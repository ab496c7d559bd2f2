// The elements of a view in logical row-major order, whatever its strides:
// the walk the statistics kernels share where the order of the elements
// decides the result.
#pragma once

#include <array>
#include <cstddef>

#include "core/nd_walk.h"

namespace th::stats {

// f(x) for every element in logical row-major order, contiguous runs merged.
template <class F>
void for_each_logical(const ArrayView& x, F&& f) {
    walk_all<1>(x.shape, {&x.strides}, {writable(x.origin)},
                [&f](std::array<double*, 1> at, std::array<std::ptrdiff_t, 1> steps, std::size_t count) {
                    const double* p = at[0];
                    for (std::size_t i = 0; i < count; ++i) f(p[static_cast<std::ptrdiff_t>(i) * steps[0]]);
                });
}

}  // namespace th::stats
