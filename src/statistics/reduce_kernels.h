// Reductions of whole arrays and along one axis: sums, means, variances,
// products and extrema. Every sum runs in the order written beside it,
// with no fused multiply-add, so results are fixed to the bit; the pool
// serves only work whose pieces are whole lanes, each placed by its lane
// number. Axes are already resolved (axis < ndim).
#pragma once

#include <cstddef>

#include "core/f64array.h"
#include "statistics/dense_sum_kernels.h"

namespace th::stats {

// A dense block summed in memory order; otherwise each innermost lane
// (summed dense when its stride is 1, else one by one from 0.0), the lane
// totals added in row-major order to a total from 0.0.
double sum_all(const ArrayView& x);
// Along the axis of smallest absolute stride (ties: the later axis) every
// lane is summed as a 1-D array by sum_all; along any other axis each
// result element adds its lane one by one from 0.0 (the sub-arrays in
// order), which depends on the layout, so the input is never copied first.
F64Array sum_along(const ArrayView& x, std::size_t axis);

// Whole-array mean: 0.0 for no elements. Along an axis of length 0 the
// mean is undefined: ValueError "Invalid axis".
double mean_all(const ArrayView& x);
F64Array mean_along(const ArrayView& x, std::size_t axis);

// Population variance (root: its square root). Whole array: the squared
// deviations from the mean summed by sum_dense in memory order for a dense
// block, else in row-major order. Along an axis: each lane adds its squared
// deviations from its mean one by one, lanes on the pool.
double variance_all(const ArrayView& x, bool root);
F64Array variance_along(const ArrayView& x, std::size_t axis, bool root);

// Products from 1.0 in row-major order; along an axis lane by lane on the pool.
double product_all(const ArrayView& x);
F64Array product_along(const ArrayView& x, std::size_t axis);

// Whole-array extrema by maxNum/minNum (NaN ignored, +0.0 is the larger
// zero): -inf or +inf when nothing is left. Along an axis a strict
// comparison keeps the first of equal values.
double max_all(const ArrayView& x);
double min_all(const ArrayView& x);
F64Array max_along(const ArrayView& x, std::size_t axis);
F64Array min_along(const ArrayView& x, std::size_t axis);
double peak_to_peak_all(const ArrayView& x);
F64Array peak_to_peak_along(const ArrayView& x, std::size_t axis);

// Row-major position of the largest element: the last of equal maxima, and
// the first NaN, which once best stays best. ValueError "Empty array".
std::size_t argmax_flat(const ArrayView& x);
// The first of equal minima, and the first NaN, as for the maximum.
std::size_t argmin_flat(const ArrayView& x);
// Per lane, the first strict maximum (minimum) from -inf (+inf), NaN
// skipped; a 1-D input gives shape (1,). An empty axis with lanes:
// ValueError "Empty array".
F64Array argmax_along(const ArrayView& x, std::size_t axis);
F64Array argmin_along(const ArrayView& x, std::size_t axis);

}  // namespace th::stats
