// The real-output inverse transform of the half-spectrum inverse, compiled
// for AVX2. Taken only where cpu::kHasAvx2 holds; it computes the same bits
// as the baseline build of the same transform.
#pragma once

#include <cstddef>

namespace th::fft::wide {

// Unnormalised real-output inverse of `length` values laid out in
// pocketfft's half-complex order, in place. The plan comes from this
// thread's cache of AVX2 plans.
void real_inverse_in_place(double* values, std::size_t length);

}  // namespace th::fft::wide
