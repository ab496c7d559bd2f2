// Walking several operands of one shape together in logical row-major
// order. Axes that every operand can step through as one (its strides chain
// up) are merged first, so a contiguous pair of arrays is walked as one flat
// run and the inner loop is a plain strided loop the compiler vectorises.
#pragma once

#include <array>
#include <cstddef>

#include "core/f64array.h"

namespace th {

template <std::size_t K>
struct WalkPlan {
    SmallVec<std::size_t> shape;
    std::array<SmallVec<std::ptrdiff_t>, K> strides;
};

// Drops axes of length 1 and merges neighbouring axes that all K operands
// traverse with chained strides.
template <std::size_t K>
WalkPlan<K> plan_walk(const Shape& shape, const std::array<const Strides*, K>& strides) {
    WalkPlan<K> plan;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1) continue;
        if (!plan.shape.empty()) {
            bool chained = true;
            for (std::size_t j = 0; j < K; ++j)
                if (plan.strides[j].back() != (*strides[j])[d] * static_cast<std::ptrdiff_t>(shape[d]))
                    chained = false;
            if (chained) {
                plan.shape.back() *= shape[d];
                for (std::size_t j = 0; j < K; ++j) plan.strides[j].back() = (*strides[j])[d];
                continue;
            }
        }
        plan.shape.push_back(shape[d]);
        for (std::size_t j = 0; j < K; ++j) plan.strides[j].push_back((*strides[j])[d]);
    }
    return plan;
}

// Calls inner(pointers, inner_strides, count) for every run of the logical
// row-major positions [begin, end) along the innermost planned axis.
template <std::size_t K, class Inner>
void walk_range(const WalkPlan<K>& plan, std::array<double*, K> origins, std::size_t begin, std::size_t end,
                Inner&& inner) {
    if (begin >= end) return;
    const std::size_t nd = plan.shape.size();
    std::array<std::ptrdiff_t, K> inner_strides{};
    if (nd == 0) {  // every axis had length 1: one element
        inner(origins, inner_strides, std::size_t{1});
        return;
    }
    for (std::size_t j = 0; j < K; ++j) inner_strides[j] = plan.strides[j][nd - 1];
    const std::size_t inner_len = plan.shape[nd - 1];

    SmallVec<std::size_t> index(nd, 0);
    // A walk from the start (every serial one) needs none of the divisions.
    for (std::size_t d = nd, rest = begin; rest && d-- > 0;) {
        index[d] = rest % plan.shape[d];
        rest /= plan.shape[d];
    }
    std::array<double*, K> row = origins;  // pointers to the start of the current row
    for (std::size_t j = 0; j < K; ++j)
        for (std::size_t d = 0; d + 1 < nd; ++d)
            row[j] += static_cast<std::ptrdiff_t>(index[d]) * plan.strides[j][d];

    std::size_t position = begin;
    while (position < end) {
        std::size_t start = index[nd - 1];
        std::size_t run = inner_len - start;
        if (run > end - position) run = end - position;
        std::array<double*, K> at;
        for (std::size_t j = 0; j < K; ++j) at[j] = row[j] + static_cast<std::ptrdiff_t>(start) * inner_strides[j];
        inner(at, inner_strides, run);
        position += run;
        if (position >= end) break;
        index[nd - 1] = 0;
        // Carry into the outer axes.
        for (std::size_t d = nd - 1; d-- > 0;) {
            for (std::size_t j = 0; j < K; ++j) row[j] += plan.strides[j][d];
            if (++index[d] < plan.shape[d]) break;
            for (std::size_t j = 0; j < K; ++j)
                row[j] -= static_cast<std::ptrdiff_t>(plan.shape[d]) * plan.strides[j][d];
            index[d] = 0;
        }
    }
}

template <std::size_t K, class Inner>
void walk_all(const Shape& shape, const std::array<const Strides*, K>& strides, std::array<double*, K> origins,
              Inner&& inner) {
    WalkPlan<K> plan = plan_walk<K>(shape, strides);
    std::size_t n = F64Array::size_of(shape);
    walk_range<K>(plan, origins, 0, n, inner);
}

// Input pointers travel through the walker as double*; only outputs are written.
inline double* writable(const double* p) noexcept { return const_cast<double*>(p); }

}  // namespace th
