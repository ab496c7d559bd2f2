// Traces, diagonals and banded systems.
#pragma once

#include <cstdint>

#include "core/f64array.h"

namespace th::linalg {

// Σ a_ii of a square matrix, from +0.0 in increasing i.
double trace(const F64Array& a);
// [a_00, a_11, ...] of a 2-D array, min(rows, columns) long.
F64Array diagonal(const F64Array& a);

// The diagonal at `offset` of a 2-D array between two distinct axes; a
// positive offset moves along axis2, a negative one along axis1. Its length
// is what fits: min(s1, s2 − off) for off ≥ 0, min(s1 − |off|, s2) for
// off < 0, and 0 where that is negative.
F64Array diagonal_axes(const F64Array& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2);

// The banded system with `lower` and `upper` off-diagonals in band storage
// (row k of ab holds the diagonal at offset upper − k); b keeps its
// imaginary part.
NdArray solve_banded(std::uint64_t lower, std::uint64_t upper, const F64Array& ab, const NdArray& b);

}  // namespace th::linalg
