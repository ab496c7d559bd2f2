// The closed-form functions on 2×2 and 3×3 matrices: determinant, inverse
// (also of a stack of 2×2 matrices, on the worker pool), small systems,
// the pseudo-inverse and integer powers. Each checks its shapes in the
// order its messages are listed and throws ValueError; results are new
// row-major arrays.
#pragma once

#include <cstdint>

#include "core/f64array.h"

namespace th::linalg {

double det(const NdArray& a);
// One square matrix, or every member of a (k, 2, 2) stack (complex when
// `a` is; the members are not tested for singularity).
NdArray inv(const NdArray& a);
// x with a·x = b for a 1-D or 2-D b; complex when a or b is.
NdArray solve(const NdArray& a, const NdArray& b);
NdArray pinv(const NdArray& a);
NdArray matrix_power(const NdArray& a, std::int32_t n);

}  // namespace th::linalg
