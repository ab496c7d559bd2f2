// pocketfft's real transform compiled a second time, for AVX2: the long
// real inverse spends its time in the passes' butterflies, and the wider
// instruction set runs them about a tenth faster. Neither build fuses a
// multiply into an add, so both give the same bits.
//
// The header is included inside a namespace of this file's own, so every
// function of this copy has its own name: the linker can never let a
// baseline caller reach an AVX2 body, nor the reverse. The standard headers
// it uses are included first, outside the target switch, so the copy adds
// none of its own and the standard library's functions stay baseline code.
#include "fft/wide_real_kernels.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fft/plan_cache.h"

#pragma GCC push_options
#pragma GCC target("avx2")
namespace th::fft::wide::copy {
#define POCKETFFT_NO_MULTITHREADING
#include <pocketfft.hpp>
}  // namespace th::fft::wide::copy
#pragma GCC pop_options

namespace th::fft::wide {

void real_inverse_in_place(double* values, std::size_t length) {
    thread_local PlanCache<copy::pocketfft::detail::pocketfft_r<double>> planner;
    planner.plan(length)->exec(values, 1.0, false);
}

}  // namespace th::fft::wide
