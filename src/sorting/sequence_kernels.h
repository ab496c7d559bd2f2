// lexsort, searchsorted and the complex sort: whole arrays read as one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::sorting {

// order[0, n): positions 0..n-1 ordered by the keys, the last key
// primary; each key is compared in the NaN-last ordering, so NaNs of one
// key tie and the next key decides. Every key holds at least n values, in
// a row; with no key, n is 0.
void lexsort_positions(const std::vector<const double*>& keys, std::size_t n, double* order);

// The binary search as the function defines it, also on unsorted values:
// halve a window [base, base + size) keeping the upper half while the
// predicate (x < v, or x <= v for the right side) holds at its middle.
// Positions are logical row-major ones; x is read in place.
std::size_t search_sorted(const ArrayView& x, double v, bool right) noexcept;

// Complex values ordered by (real, imag), each NaN-last, stable.
void sort_complex_pairs(std::vector<double>& real, std::vector<double>& imag);

}  // namespace th::sorting
