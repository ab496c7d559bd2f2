// One-dimensional discrete Fourier transforms of an array's values read in
// row-major order, by pocketfft on the calling thread. Each thread keeps
// two planners (forward and inverse), each a small cache of plans by
// length, so a repeated length is planned once per thread and threads
// share nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "core/f64array.h"

namespace th::fft {

// Unnormalised forward transform, complex result of length n.
NdArray forward(const NdArray& a);
// Inverse transform scaled by s = 1.0/n, complex result.
NdArray inverse(const NdArray& a);
// The first floor(n/2) + 1 bins of the full forward transform (of the
// imaginary parts too, when `a` has them).
NdArray forward_half(const NdArray& a);
// The real parts of the scaled inverse transform, of length n (2·(m − 1)
// when absent), of the spectrum `a` (m values) completed to n bins: bin i
// is a[i] for every i < m, even when n crops the spectrum (n < 2·(m − 1)),
// the conjugate of its mirror a[n − i] for the others where that lies in
// the spectrum, else 0. A length whose working memory exceeds the
// machine's raises MemoryError.
NdArray inverse_half(const NdArray& a, std::optional<std::uint64_t> n);

}  // namespace th::fft
