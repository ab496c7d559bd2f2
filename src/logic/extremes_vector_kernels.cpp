// maximum and minimum in vector registers: the processor's max and min
// instruction per vector, then the lanes where it and maxNum/minNum part
// put right. The instruction gives `a > b ? a : b` (`a < b ? a : b`), which
// is the functor's first selection; what differs is a pair of equal
// operands (then the instruction gives b, and the functor the AND (OR) of
// the two patterns, which picks +0.0 (-0.0) from a pair of zeros) and a NaN
// b (then the instruction gives b, and the functor a, made quiet when it is
// a NaN too). A NaN a with a number b is b in both. max_num and min_num of
// functors.h stay the truth: the runs hand strided operands and AVX2's
// short tails to them (vector_runs.h).
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/vector_runs.h"
#include "logic/logic_kernels.h"

namespace th::logic {
namespace {

constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;

// The lanes of a NaN b on AVX2 (rare, so tested for first): a, with the
// quiet bit set where a is a NaN too.
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256d for_nan_b4(__m256d r, __m256d a, __m256d b) noexcept {
    const __m256d nan_b = _mm256_cmp_pd(b, b, _CMP_UNORD_Q);
    if (_mm256_movemask_pd(nan_b) == 0) return r;
    const __m256d quiet = _mm256_and_pd(_mm256_cmp_pd(a, a, _CMP_UNORD_Q),
                                        _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(kQuietBit))));
    return _mm256_blendv_pd(r, _mm256_or_pd(a, quiet), nan_b);
}

enum class Extreme { Max, Min };

template <Extreme E>
struct ExtremeLanes : detail::DoubleView {
    // Masks say which lanes to put right. (The zero-masked max and min keep
    // every lane: the plain ones start from an undefined register that
    // GCC 12 warns about.) The range instruction with both operands a gives
    // a for every number and, for a NaN, a's pattern with the quiet bit set
    // (low bits 01: the larger; sign bits 00: that of the one chosen; a
    // against itself, either is a).
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d on(__m512d a, __m512d b) noexcept {
        const __mmask8 tied = _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
        const __m512d r = E == Extreme::Max ? _mm512_mask_and_pd(_mm512_maskz_max_pd(0xFF, a, b), tied, a, b)
                                            : _mm512_mask_or_pd(_mm512_maskz_min_pd(0xFF, a, b), tied, a, b);
        return _mm512_mask_range_pd(r, _mm512_cmp_pd_mask(b, b, _CMP_UNORD_Q), a, a, 0x01);
    }
    // Without masks: where a == b, r is b, so AND-ing (OR-ing) a in gives
    // the functor's value, and every other lane ANDs all ones (ORs zero).
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256d on(__m256d a, __m256d b) noexcept {
        const __m256d r = E == Extreme::Max
                              ? _mm256_and_pd(_mm256_max_pd(a, b), _mm256_or_pd(a, _mm256_cmp_pd(a, b, _CMP_NEQ_UQ)))
                              : _mm256_or_pd(_mm256_min_pd(a, b), _mm256_and_pd(a, _mm256_cmp_pd(a, b, _CMP_EQ_OQ)));
        return for_nan_b4(r, a, b);
    }
};

}  // namespace

RunFn Maximum::wide_run() noexcept { return binary_vector_run<Maximum, ExtremeLanes<Extreme::Max>>(); }
RunFn Minimum::wide_run() noexcept { return binary_vector_run<Minimum, ExtremeLanes<Extreme::Min>>(); }

}  // namespace th::logic
