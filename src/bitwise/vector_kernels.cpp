// The bitwise operations in vector registers. The integer view of a value
// and its way back take the processor's own conversions where it has them
// (AVX-512: one instruction each way, then the saturated top and NaN's 0
// put in by masks), and an exact two-step form on AVX2. Where the values
// allow, shorter roads skip the conversions: f64 steps for the shifts and
// the complement on AVX2, biased patterns for AND, OR and XOR. The functors
// of bitwise_kernels.h stay the truth: every lane gives their bits, and the
// runs hand strided operands and AVX2's short tails to them.
#include <cstdint>

#include "bitwise/bitwise_kernels.h"
#include "core/cpu_features.h"
#include "core/element_loops.h"
#include "core/vector_runs.h"

namespace th::bitwise {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr std::int64_t kTop = INT64_MAX;
constexpr std::int64_t kBottom = INT64_MIN;

// ---------------------------------------------------------------- AVX-512

// The truncating conversion gives -2^63 for NaN and for every value out of
// range, which is already right for the bottom end.
[[gnu::always_inline]] TH_TARGET_AVX512 inline __m512i integer_view8(__m512d x) noexcept {
    const __m512i truncated = _mm512_cvttpd_epi64(x);
    const __mmask8 top = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kTwo63), _CMP_GE_OQ);
    const __mmask8 ordered = _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q);
    return _mm512_maskz_mov_epi64(ordered, _mm512_mask_mov_epi64(truncated, top, _mm512_set1_epi64(kTop)));
}

// Nearest, ties to even, named in the instruction rather than taken from
// the rounding mode in force.
[[gnu::always_inline]] TH_TARGET_AVX512 inline __m512d nearest_double8(__m512i n) noexcept {
    return _mm512_cvt_roundepi64_pd(n, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// ---------------------------------------------------------------- AVX2

// Biased by 1.5 * 2^52, an integral f64 below 2^51 in magnitude lies in the
// low bits of the significand, and subtracting the bias's bits as integers
// gives it as a 64-bit integer.
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256i small_integer4(__m256d whole) noexcept {
    const __m256d bias = _mm256_set1_pd(0x1.8p52);
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, bias)), _mm256_castpd_si256(bias));
}

// When every lane is below 2^51 in magnitude (NaN is not), one biased step
// converts the truncated values. Otherwise two: the high part
// floor(whole / 2^32) and the low part whole - high * 2^32, in [0, 2^32),
// are both exact and small, and join as high * 2^32 + low; the ends of the
// range and NaN are put in after.
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256i integer_view4(__m256d x) noexcept {
    const __m256d whole = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p51), _CMP_LT_OQ)) == 0xF)
        return small_integer4(whole);
    const __m256d high = _mm256_floor_pd(_mm256_mul_pd(whole, _mm256_set1_pd(0x1p-32)));
    const __m256d low = _mm256_sub_pd(whole, _mm256_mul_pd(high, _mm256_set1_pd(0x1p32)));
    __m256i n = _mm256_add_epi64(_mm256_slli_epi64(small_integer4(high), 32), small_integer4(low));
    const __m256d top = _mm256_cmp_pd(x, _mm256_set1_pd(kTwo63), _CMP_GE_OQ);
    const __m256d bottom = _mm256_cmp_pd(x, _mm256_set1_pd(-kTwo63), _CMP_LE_OQ);
    const __m256d nan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    n = _mm256_blendv_epi8(n, _mm256_set1_epi64x(kTop), _mm256_castpd_si256(top));
    n = _mm256_blendv_epi8(n, _mm256_set1_epi64x(kBottom), _mm256_castpd_si256(bottom));
    return _mm256_andnot_si256(_mm256_castpd_si256(nan), n);
}

// nearest_double of bitwise_kernels.h lane by lane: the same operations in
// the same order, so the same rounding.
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256d nearest_double4(__m256i n) noexcept {
    const __m256d low = _mm256_castsi256_pd(
        _mm256_or_si256(_mm256_set1_epi64x(0x4330000000000000), _mm256_and_si256(n, _mm256_set1_epi64x(0xFFFFFFFF))));
    const __m256d high = _mm256_castsi256_pd(
        _mm256_xor_si256(_mm256_set1_epi64x(0x4530000080000000), _mm256_srli_epi64(n, 32)));
    return _mm256_add_pd(_mm256_sub_pd(high, _mm256_castsi256_pd(_mm256_set1_epi64x(0x4530000080100000))), low);
}

// ---------------------------------------------------------------- the operations on integer lanes

enum class Combine { And, Or, Xor };
template <Combine C>
struct CombineLanes {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512i on(__m512i a, __m512i b) noexcept {
        if constexpr (C == Combine::And) return _mm512_and_si512(a, b);
        if constexpr (C == Combine::Or) return _mm512_or_si512(a, b);
        if constexpr (C == Combine::Xor) return _mm512_xor_si512(a, b);
    }
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256i on(__m256i a, __m256i b) noexcept {
        if constexpr (C == Combine::And) return _mm256_and_si256(a, b);
        if constexpr (C == Combine::Or) return _mm256_or_si256(a, b);
        if constexpr (C == Combine::Xor) return _mm256_xor_si256(a, b);
    }
};
// The count is the low six bits of b's integer view. (The zero-masked
// shifts with every lane kept: the plain ones start from an undefined
// register that GCC 12 warns about.)
struct ShiftLeftLanes {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512i on(__m512i a, __m512i b) noexcept {
        return _mm512_maskz_sllv_epi64(0xFF, a, _mm512_and_si512(b, _mm512_set1_epi64(63)));
    }
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256i on(__m256i a, __m256i b) noexcept {
        return _mm256_sllv_epi64(a, _mm256_and_si256(b, _mm256_set1_epi64x(63)));
    }
};
struct ShiftRightLanes {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512i on(__m512i a, __m512i b) noexcept {
        return _mm512_maskz_srav_epi64(0xFF, a, _mm512_and_si512(b, _mm512_set1_epi64(63)));
    }
    // AVX2 shifts 64-bit lanes logically only: complement a negative value,
    // shift, and complement back, as the scalar form does.
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256i on(__m256i a, __m256i b) noexcept {
        const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), a);
        const __m256i count = _mm256_and_si256(b, _mm256_set1_epi64x(63));
        return _mm256_xor_si256(_mm256_srlv_epi64(_mm256_xor_si256(a, sign), count), sign);
    }
};

// The lanes of a binary operation through both conversions on AVX2, for
// the vectors that a shorter road cannot take. Out of line and cold: kept
// inline, its many registers push the constants of the shorter road out of
// the loop's.
template <class IntegerLanes>
[[gnu::noinline, gnu::cold]] TH_TARGET_AVX2 __m256d converted4(__m256d a, __m256d b) noexcept {
    return nearest_double4(IntegerLanes::on(integer_view4(a), integer_view4(b)));
}

// Shifts on AVX2 without the two-step conversions where the values allow.
// For a truncated value t with |t| < 2^63 (its own integer view), a left
// shift by k is t * 2^k while that stays below 2^63 in magnitude, and an
// arithmetic right shift is floor(t * 2^-k); each step is exact in f64, so
// the result is the integer's nearest double itself. Adding +0.0 turns the
// -0.0 that a t of -0.0 leaves into the 0 of the integers. A vector with a
// lane outside (a NaN too) takes the conversions.
template <class IntegerLanes, bool Left>
struct ScaledShiftLanes {
    using View8 = __m512i;
    struct View4 {
        __m256d whole;  // the truncated value
        __m256d scale;  // 2^k (left) or 2^-k (right), k = the integer view's low six bits
    };
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512i view(__m512d x) noexcept { return integer_view8(x); }
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d on(__m512i a, __m512i b) noexcept {
        return nearest_double8(IntegerLanes::on(a, b));
    }
    // Only the shifted operand's whole and the count's scale are used: the
    // other parts of the views are left for the compiler to drop.
    [[gnu::always_inline]] TH_TARGET_AVX2 static View4 view(__m256d x) noexcept {
        const __m256i count = _mm256_and_si256(integer_view4(x), _mm256_set1_epi64x(63));
        const __m256i bias = _mm256_set1_epi64x(1023);
        const __m256i exponent = Left ? _mm256_add_epi64(bias, count) : _mm256_sub_epi64(bias, count);
        return View4{_mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                     _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52))};
    }
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256d on(View4 a, View4 b) noexcept {
        const __m256d limit = _mm256_set1_pd(kTwo63);
        const __m256d scaled = _mm256_mul_pd(a.whole, b.scale);
        __m256d result, in_range;
        if constexpr (Left) {
            result = _mm256_add_pd(scaled, _mm256_setzero_pd());
            in_range = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), result), limit, _CMP_LT_OQ);
        } else {
            result = _mm256_add_pd(_mm256_floor_pd(scaled), _mm256_setzero_pd());
            in_range = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.whole), limit, _CMP_LT_OQ);
        }
        if (_mm256_movemask_pd(in_range) == 0xF) return result;
        return converted4<IntegerLanes>(a.whole, b.whole);
    }
};

// AND, OR and XOR on AVX-512 without the conversions where they are not
// needed. A truncated value n in [-2^51, 2^51), biased by 1.5 * 2^52, is
// the pattern H | (n + 2^51), H the exponent of [2^52, 2^53): its low 51
// bits are n's and bit 51 is n's sign bit flipped. These three operations
// keep such values in that range, and on two such patterns each is one
// three-way bit operation with bit 51's meaning taken into account; the
// bias subtracted, an exact IEEE step, gives the result's value. The
// rounding, the additions and these bit operations cost the vector units
// less than the conversions with their saturating fix-ups (a run of 10^5
// elements then takes what an addition's does, where the conversions took
// a sixth more on operands in the first-level cache; on AVX2, whose
// two-step conversion is dearer, a run of 10^5 takes a sixth less). A
// vector with a lane outside the range (a NaN too) takes the conversions.
constexpr std::int64_t kBiasedExponent = 0x4330000000000000;
constexpr std::int64_t kBiasedSign = std::int64_t{1} << 51;

[[gnu::always_inline]] TH_TARGET_AVX512 inline __m512i biased8(__m512d x) noexcept {
    const __m512d whole = _mm512_maskz_roundscale_pd(0xFF, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm512_castpd_si512(_mm512_add_pd(whole, _mm512_set1_pd(0x1.8p52)));
}
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256i biased4(__m256d x) noexcept {
    const __m256d whole = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm256_castpd_si256(_mm256_add_pd(whole, _mm256_set1_pd(0x1.8p52)));
}

template <Combine C>
struct SmallCombineLanes : detail::DoubleView {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d on(__m512d a, __m512d b) noexcept {
        const __m512i x = biased8(a), y = biased8(b);
        // Either pattern's sign and exponent other than H's: out of range.
        const __m512i apart = _mm512_ternarylogic_epi64(x, y, _mm512_set1_epi64(kBiasedExponent), 0x7E);
        if (_mm512_test_epi64_mask(apart, _mm512_set1_epi64(std::int64_t{-1} << 52)) != 0)
            return nearest_double8(CombineLanes<C>::on(integer_view8(a), integer_view8(b)));
        // AND is the majority of x, y and bit 51 (there the flipped sign
        // bits combine by OR); OR is its mirror; XOR flips bit 51 back and
        // puts H in again.
        __m512i r;
        if constexpr (C == Combine::And) r = _mm512_ternarylogic_epi64(x, y, _mm512_set1_epi64(kBiasedSign), 0xE8);
        if constexpr (C == Combine::Or) r = _mm512_ternarylogic_epi64(x, y, _mm512_set1_epi64(kBiasedSign), 0xD4);
        if constexpr (C == Combine::Xor)
            r = _mm512_ternarylogic_epi64(x, y, _mm512_set1_epi64(kBiasedExponent | kBiasedSign), 0x96);
        return _mm512_sub_pd(_mm512_castsi512_pd(r), _mm512_set1_pd(0x1.8p52));
    }
    // The same steps, the three-way operations spelt out. The range test
    // reads the common and the joint bits, which AND and OR need anyway:
    // both patterns have H's sign and exponent when their common bits hold
    // all of H's there and their joint bits no others.
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256d on(__m256d a, __m256d b) noexcept {
        const __m256i x = biased4(a), y = biased4(b);
        const __m256i both = _mm256_and_si256(x, y), either = _mm256_or_si256(x, y);
        const __m256i exponent = _mm256_set1_epi64x(kBiasedExponent);
        if (!_mm256_testc_si256(both, exponent) ||
            !_mm256_testz_si256(either, _mm256_set1_epi64x(~kBiasedExponent & (std::int64_t{-1} << 52))))
            return converted4<CombineLanes<C>>(a, b);
        const __m256i sign = _mm256_set1_epi64x(kBiasedSign);
        __m256i r;
        if constexpr (C == Combine::And) r = _mm256_or_si256(both, _mm256_and_si256(either, sign));
        if constexpr (C == Combine::Or)
            r = _mm256_xor_si256(either, _mm256_and_si256(_mm256_xor_si256(either, both), sign));
        if constexpr (C == Combine::Xor) r = _mm256_xor_si256(_mm256_xor_si256(x, y), _mm256_or_si256(exponent, sign));
        return _mm256_sub_pd(_mm256_castsi256_pd(r), _mm256_set1_pd(0x1.8p52));
    }
};

// What a run does with the lanes of a value for bitwise_not and invert.
struct NotLanes {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d on(__m512d x) noexcept {
        return nearest_double8(_mm512_xor_si512(integer_view8(x), _mm512_set1_epi64(-1)));
    }
    // BitNot's own steps, with NaN made 0 first: min and max then clamp
    // as its selections do.
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256d on(__m256d x) noexcept {
        const __m256d whole = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d number = _mm256_and_pd(whole, _mm256_cmp_pd(x, x, _CMP_ORD_Q));
        const __m256d clamped =
            _mm256_max_pd(_mm256_min_pd(number, _mm256_set1_pd(kTwo63)), _mm256_set1_pd(-kTwo63));
        return _mm256_sub_pd(_mm256_set1_pd(-1.0), clamped);
    }
};
struct LogicalNotLanes {
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d on(__m512d x) noexcept {
        const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_EQ_OQ);
        return _mm512_maskz_mov_pd(zero, _mm512_set1_pd(1.0));
    }
};

// ---------------------------------------------------------------- runs

template <class Lanes, class F>
TH_TARGET_AVX512 void unary_lanes8(const F& f, double* out, const double* x, std::ptrdiff_t sx,
                                   std::size_t n) noexcept {
    if (sx != 1) return detail::unary_loops(f, out, x, sx, n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, Lanes::on(_mm512_loadu_pd(x + i)));
    if (i < n) {
        const auto rest = static_cast<__mmask8>((1u << (n - i)) - 1);
        _mm512_mask_storeu_pd(out + i, rest, Lanes::on(_mm512_maskz_loadu_pd(rest, x + i)));
    }
}

// On AVX2 the tail, under four elements, is the functor's.
template <class Lanes, class F>
TH_TARGET_AVX2 void unary_lanes4(const F& f, double* out, const double* x, std::ptrdiff_t sx,
                                 std::size_t n) noexcept {
    if (sx != 1) return detail::unary_loops(f, out, x, sx, n);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, Lanes::on(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) out[i] = f(x[i]);
}

// The run of element_loops.h around the lanes: a result large enough to
// stream is computed block by block and streamed out as there.
template <class F, class Lanes, int Width>
void unary_run(const void* context, double* const* at, const std::ptrdiff_t* steps, std::size_t n) {
    const ElementRun& c = *static_cast<const ElementRun*>(context);
    const F& f = *static_cast<const F*>(c.op);
    const double* x = at[1];
    const std::ptrdiff_t sx = steps[1];
    const auto lanes = [&](double* dst, std::size_t i, std::size_t m) {
        if constexpr (Width == 8)
            unary_lanes8<Lanes>(f, dst, x + static_cast<std::ptrdiff_t>(i) * sx, sx, m);
        else
            unary_lanes4<Lanes>(f, dst, x + static_cast<std::ptrdiff_t>(i) * sx, sx, m);
    };
    if (c.stream && steps[0] == 1 && detail::streamable(at[0], n))
        detail::streamed(lanes, detail::stream_block_avx2, at[0], n);
    else
        lanes(at[0], 0, n);
}

// AVX-512 does the conversions in one instruction each. On AVX2 the
// one-operand maps' loops vectorise without any integer conversion
// (bitwise_kernels.h); lanes that bring an AVX2 form of their own save the
// compares and blends the loops make of the functor's selections.
template <class F, class Lanes>
RunFn unary_wide_run() noexcept {
    if (cpu::kHasAvx512) return &unary_run<F, Lanes, 8>;
    if constexpr (requires(__m256d x) { Lanes::on(x); })
        if (cpu::kHasAvx2) return &unary_run<F, Lanes, 4>;
    return nullptr;
}

}  // namespace

RunFn BitAnd::wide_run() noexcept { return binary_vector_run<BitAnd, SmallCombineLanes<Combine::And>>(); }
RunFn BitOr::wide_run() noexcept { return binary_vector_run<BitOr, SmallCombineLanes<Combine::Or>>(); }
RunFn BitXor::wide_run() noexcept { return binary_vector_run<BitXor, SmallCombineLanes<Combine::Xor>>(); }
RunFn ShiftLeft::wide_run() noexcept {
    return binary_vector_run<ShiftLeft, ScaledShiftLanes<ShiftLeftLanes, true>>();
}
RunFn ShiftRight::wide_run() noexcept {
    return binary_vector_run<ShiftRight, ScaledShiftLanes<ShiftRightLanes, false>>();
}
RunFn BitNot::wide_run() noexcept { return unary_wide_run<BitNot, NotLanes>(); }
RunFn LogicalNot::wide_run() noexcept { return unary_wide_run<LogicalNot, LogicalNotLanes>(); }

}  // namespace th::bitwise
