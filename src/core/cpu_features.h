// What the processor we run on can do beyond the baseline the module is
// compiled for, asked once per process, and the attribute that compiles a
// function for it. Code that has a wider variant tests the flag and calls
// the variant; the baseline code stays the truth, and a wider variant must
// give the same bits (no fused multiply-add: AVX2 alone does not bring it).
#pragma once

#include <immintrin.h>

// Compiles one function for AVX2; only ever called when cpu::kHasAvx2 holds.
#define TH_TARGET_AVX2 [[gnu::target("avx2")]]

namespace th::cpu {

// Read once at load.
extern const bool kHasAvx2;

}  // namespace th::cpu
