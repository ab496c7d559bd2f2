// Finding, counting and choosing the non-zero elements of an array. An
// element is non-zero when x != 0.0: NaN, ±inf and subnormals are non-zero,
// both zeros are zero. Positions are found and listed in logical row-major
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::searching {

inline bool is_nonzero(double x) noexcept { return x != 0.0; }

// Whether some element is non-zero, stopping at the first that is.
bool any_element_nonzero(const ArrayView& view);

// max(ndim, 1) coordinate lists, one index per non-zero element each; with
// `reserve` each list is given room for every element up front.
std::vector<std::vector<std::uint64_t>> nonzero_indices(const ArrayView& view, bool reserve);

// The flat positions of the non-zero elements, ascending.
std::vector<double> flat_nonzero_positions(const ArrayView& view);

std::uint64_t count_nonzero_elements(const ArrayView& view, std::uint64_t start);

// out[i] = condition[i] non-zero ? x[i] : y[i] for the first
// min(|condition|, |x|, |y|) positions, in fixed pieces on the pool.
std::vector<double> choose(const std::vector<double>& condition, const std::vector<double>& x,
                           const std::vector<double>& y);

// values[j] where condition[j] is non-zero, j below both lengths.
std::vector<double> extract(const std::vector<double>& condition, const std::vector<double>& values);

// 0.0, 1.0, ..., n - 1 (the caller bounds n).
F64Array counting(std::size_t n);

}  // namespace th::searching
