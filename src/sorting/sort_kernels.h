// Sorting runs of values in the NaN-last ordering (core/sort/keys.h), and
// sorting every lane of an array along an axis. The order is stable, so it
// is unique: any algorithm that yields it gives the same bytes, which lets
// large runs be cut into key ranges sorted on the pool (core/sort/sample_sort.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/f64array.h"

namespace th::sorting {

// The values in place, stable: equivalent values (±0.0, NaNs, equal numbers)
// keep their input order and their bits.
void sort_values(double* values, std::size_t n);

// order[i] = the input position of the value a stable sort puts at i, as a
// double; order must not overlap values.
void argsort_values(const double* values, std::size_t n, double* order);

// Every lane along `axis` (< ndim) sorted, in a new row-major array of the
// view's shape: the values, or (argsort) each value's position along the
// axis as a double.
F64Array sort_lanes(const ArrayView& view, std::size_t axis);
F64Array argsort_lanes(const ArrayView& view, std::size_t axis);

// The whole array as one run, in row-major order.
std::vector<double> sorted_flat(const ArrayView& view);

}  // namespace th::sorting
