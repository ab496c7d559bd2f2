// Neighbouring elements: repeated differences along an axis, the gradient
// with unit spacing and the trapezoidal rule. The last two read any input
// as one sequence, its elements in row-major order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::stats {

// n passes of next minus previous along `axis`, each shortening it by one;
// a pass that finds fewer than 2 elements raises ValueError "Cannot compute
// diff: axis has less than 2 elements". n < 1: a row-major copy.
F64Array difference(const ArrayView& a, std::int64_t n, std::size_t axis);
// One-sided at the ends, (v[i+1] - v[i-1]) * 0.5 inside. A single value
// gives a 0-d 0.0; no values ValueError "Empty array".
F64Array gradient(const std::vector<double>& v);
// Sum from 0.0 of ((v[i-1] + v[i]) * 0.5) * dx, i ascending.
double trapezoid(const std::vector<double>& v, double dx) noexcept;

}  // namespace th::stats
