// Weighted averages, covariance and correlation. Every sum adds its terms
// one by one in the order given, so results are fixed to the bit.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/f64array.h"

namespace th::stats {

// (average, sum of weights). Sums run from -0.0 in row-major order; without
// weights the sum of weights is the count, and no values average to NaN.
// With weights: ValueError "weights must have the same length as data",
// and "sum of weights must not be zero" for a zero sum or no values.
std::pair<double, double> average_all(const ArrayView& a, const std::vector<double>* weights);
// The same per lane along `axis` (in lane order), the weights applying to
// every lane: "weights must have the same length as the axis dimension".
std::vector<std::pair<double, double>> average_along(const ArrayView& a, std::size_t axis,
                                                     const std::vector<double>* weights);

// The covariance matrix of the variables of a 1-D input (one variable) or
// of a 2-D input's rows (rowvar) or columns: C[i][j] = f * sum of the
// centred products from +0.0, f = 1.0 / (t - 1.0) computed once. Any other
// rank: ValueError "cov requires 1-D or 2-D input".
F64Array covariance(const ArrayView& a, bool rowvar);
// C[j][i] / (s_j * s_i) with s the square roots of the diagonal, 0.0 where
// that product is 0.0; not clamped to [-1, 1].
F64Array correlation(const ArrayView& a);

}  // namespace th::stats
