// What the processor we run on can do beyond the baseline the module is
// compiled for, asked once per process, and the attributes that compile a
// function for it. Code that has a wider variant tests the flag and calls
// the variant; the baseline code stays the truth, and a wider variant must
// give the same bits (no fused multiply-add: neither AVX2 nor the AVX-512
// subsets named here bring it).
//
// The environment variable TELO_HUB_CPU=baseline|avx2 caps the paths taken
// below what the processor offers (read once at load), so that the narrower
// paths can be run and compared on a machine that has the wider ones.
#pragma once

#include <cstddef>

#include <immintrin.h>

// Compiles one function for AVX2; only ever called when cpu::kHasAvx2 holds.
#define TH_TARGET_AVX2 [[gnu::target("avx2")]]
// Compiles one function for AVX-512 (F, DQ, VL and BW: 64-bit compares and
// conversions, byte shuffles of whole registers); only ever called when
// cpu::kHasAvx512 holds, which asks for BMI2 too (every processor with
// these has it), so that such code may gather bits by a mask.
#define TH_TARGET_AVX512 [[gnu::target("avx2,avx512f,avx512dq,avx512vl,avx512bw")]]

namespace th::cpu {

// The widest path both the processor and TELO_HUB_CPU allow, read once at
// load; tables of a path's kernels are indexed by it.
enum class Level : unsigned char { kBaseline, kAvx2, kAvx512 };
inline constexpr std::size_t kLevels = 3;
extern const Level kLevel;

// This process's entry of a row of choices by level (baseline, AVX2,
// AVX-512), for a file that picks among a few variants of its own.
template <class T>
const T& by_level(const T (&row)[kLevels]) noexcept {
    return row[static_cast<std::size_t>(kLevel)];
}

// The same, as flags.
extern const bool kHasAvx2;
extern const bool kHasAvx512;  // implies kHasAvx2

}  // namespace th::cpu
