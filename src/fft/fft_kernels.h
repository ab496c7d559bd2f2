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
// The real signal of length n (2·(m − 1) when absent) whose half spectrum
// is `a` (m values): bins past the spectrum are 0, and bins above n/2 are
// the conjugates of their mirrors where those lie in the spectrum. A
// length whose working memory exceeds the machine's raises MemoryError.
NdArray inverse_half(const NdArray& a, std::optional<std::uint64_t> n);

}  // namespace th::fft
