// The bitwise element operations. Every element is read as a signed 64-bit
// integer (truncation toward zero, NaN 0, the ends of the range for values
// beyond it: the values of saturating_i64), combined, and turned back into
// the nearest f64. The drivers of core/broadcast.h apply them; nothing here
// loops.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/nd_walk.h"

namespace th::bitwise {

// The integer view and its way back are written with integer operations and
// one IEEE addition only, so the drivers' loops vectorise (the vector units
// have no f64 <-> i64 conversion below AVX-512); they give exactly the values
// of saturating_i64 and of a static_cast to double. They are the truth
// and the baseline path; each functor's wide_run() gives the explicit vector
// run the processor allows (vector_kernels.cpp), which keeps their bits.
// Everything on the element path is forced inline: a loop that calls out per element does not
// vectorise, and the inliner's own limits stop short of these bodies.

[[gnu::always_inline]] inline std::uint64_t mask_if(bool holds) noexcept {
    return std::uint64_t{0} - static_cast<std::uint64_t>(holds);
}

// saturating_i64 from the bit pattern: the significand shifted by the
// exponent (a right shift drops the fraction, which truncates toward zero),
// the sign applied, magnitudes from 2^63 up saturated and NaN made 0. Each
// case is an all-ones or all-zeros mask rather than a branch.

[[gnu::always_inline]] inline std::int64_t integer_view(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t negative = bits >> 63;
    const std::int64_t exponent = static_cast<std::int64_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t significand = fraction | (std::uint64_t{1} << 52);
    // value = significand * 2^(exponent - 1075). Below 1023 the value is
    // under 1 in magnitude and truncates to 0; from 1086 on it is at least 2^63.
    const std::uint64_t fractional = mask_if(exponent >= 1023 && exponent <= 1075);
    const std::uint64_t whole = mask_if(exponent > 1075 && exponent < 1086);
    const std::uint64_t beyond = mask_if(exponent >= 1086);
    const std::uint64_t magnitude = ((significand >> ((1075 - exponent) & 63)) & fractional) |
                                    ((significand << ((exponent - 1075) & 63)) & whole);
    const std::uint64_t in_range = (magnitude ^ (0 - negative)) + negative;
    // The end of the range on the value's side: 2^63 - 1, or -2^63.
    const std::uint64_t limit = std::uint64_t{0x7FFFFFFFFFFFFFFF} + negative;
    const std::uint64_t not_nan = ~mask_if(exponent == 0x7FF && fraction != 0);
    return static_cast<std::int64_t>(((in_range & ~beyond) | (limit & beyond)) & not_nan);
}

// The nearest f64, ties to even: the high half (signed) and the low half
// (unsigned) are each placed exactly in the significand of a biased
// constant; removing the bias is exact, and the one addition that joins the
// halves rounds once, as the conversion instruction does.
[[gnu::always_inline]] inline double nearest_double(std::int64_t n) noexcept {
    const std::uint64_t u = static_cast<std::uint64_t>(n);
    // 2^52 + low half.
    const double low = std::bit_cast<double>(std::uint64_t{0x4330000000000000} | (u & 0xFFFFFFFF));
    // 2^84 + 2^63 + signed high half * 2^32: flipping bit 31 of the high
    // half adds 2^31 to its signed value.
    const double high = std::bit_cast<double>(std::uint64_t{0x4530000080000000} ^ (u >> 32));
    // Less 2^84 + 2^63 + 2^52, which also takes the 2^52 of `low` away.
    return (high - std::bit_cast<double>(std::uint64_t{0x4530000080100000})) + low;
}

struct BitAnd {
    static RunFn wide_run() noexcept;
    [[gnu::always_inline]] double operator()(double a, double b) const noexcept {
        return nearest_double(integer_view(a) & integer_view(b));
    }
};
struct BitOr {
    static RunFn wide_run() noexcept;
    [[gnu::always_inline]] double operator()(double a, double b) const noexcept {
        return nearest_double(integer_view(a) | integer_view(b));
    }
};
struct BitXor {
    static RunFn wide_run() noexcept;
    [[gnu::always_inline]] double operator()(double a, double b) const noexcept {
        return nearest_double(integer_view(a) ^ integer_view(b));
    }
};
// The count is the low six bits of b's integer view: 64 acts as 0, -1 as 63.
struct ShiftLeft {
    static RunFn wide_run() noexcept;
    [[gnu::always_inline]] double operator()(double a, double b) const noexcept {
        const std::uint64_t count = static_cast<std::uint64_t>(integer_view(b)) & 63;
        return nearest_double(static_cast<std::int64_t>(static_cast<std::uint64_t>(integer_view(a)) << count));
    }
};
struct ShiftRight {
    static RunFn wide_run() noexcept;
    [[gnu::always_inline]] double operator()(double a, double b) const noexcept {
        const std::uint64_t count = static_cast<std::uint64_t>(integer_view(b)) & 63;
        const std::uint64_t value = static_cast<std::uint64_t>(integer_view(a));
        // Arithmetic from logical shifts (the vector units shift 64-bit
        // lanes logically only): complement a negative value, shift, and
        // complement back, so ones come in from the top.
        const std::uint64_t sign = 0 - (value >> 63);
        return nearest_double(static_cast<std::int64_t>(((value ^ sign) >> count) ^ sign));
    }
};
// The 64-bit complement ~n = -n - 1, in floating point: for |x| < 2^63
// trunc(x) is n exactly, and one subtraction rounds the exact -n - 1 to the
// nearest f64 as the conversion would. Clamping to +-2^63 gives the
// saturated ends the same way (-2^63 - 1 rounds to -2^63, and
// 2^63 - 1 to 2^63); NaN is n = 0. No integer conversion, so the serial
// map runs at the speed of a plain vector loop.
struct BitNot {
    static RunFn wide_run() noexcept;
    double operator()(double x) const noexcept {
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        const double clamped = x > kLimit ? kLimit : (x < -kLimit ? -kLimit : x);
        const double complement = -std::trunc(clamped) - 1.0;
        return x != x ? -1.0 : complement;
    }
};
// A logical not of the value: 1.0 for either zero, 0.0 for the rest, NaN included.
struct LogicalNot {
    static RunFn wide_run() noexcept;
    double operator()(double x) const noexcept { return x == 0.0 ? 1.0 : 0.0; }
};

// The widest text binary_repr writes; a wider request is refused rather
// than padded without bound.
inline constexpr std::uint64_t kMaxReprWidth = 65535;

// Whether a negative n has a w-bit two's-complement pattern: n >= -2^(w-1).
// A narrower width would write the pattern of another number (-129 in eight
// bits reads as 127), so the caller refuses it. Every n >= 0 fits: its
// digits are written in full.
inline bool width_fits(std::int64_t n, std::uint64_t w) noexcept {
    if (n >= 0 || w >= 64) return true;
    return w > 0 && n >= -(std::int64_t{1} << (w - 1));
}

// The binary digits of n, with no sign: a negative n is written as n + 2^w,
// w being `width` or, without one, the bit length of |n| (then n + 2^w is
// at least 1). The text is at least w characters, left-padded with zeros.
// `width` at most kMaxReprWidth and width_fits(n, *width) (the caller checks).
std::string binary_text(std::int64_t n, const std::uint64_t* width);

}  // namespace th::bitwise
