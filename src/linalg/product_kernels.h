// Products and norms: dot, vdot, inner, matmul and norm. Products of two
// matrices go to the dense matrix kernel (OpenBLAS's dgemm, each call on one
// thread), cut into pieces by their sizes alone and spread over up to four
// threads of the worker pool; each piece's summation order is the kernel's
// own, and the same at any thread count. The vector sums and every norm run
// on the calling thread, one element after the other from the written
// starting zero. Nothing here touches Python: the bodies run these with the
// interpreter detached.
#pragma once

#include <cstdint>
#include <optional>

#include "core/f64array.h"

namespace th::linalg {

NdArray dot(const NdArray& a, const NdArray& b);
double vdot(const NdArray& a, const NdArray& b);
NdArray inner(const NdArray& a, const NdArray& b);
NdArray matmul(const NdArray& a, const NdArray& b);
NdArray norm(const NdArray& x, double ord, std::optional<std::int64_t> axis);

}  // namespace th::linalg
