// Element operations: one small functor per operation, applied by the
// drivers of broadcast.h to every element. A functor is a pure function of
// its operands (and of fixed parameters it carries as members), so every
// driver variant, serial or parallel, gives the same bits.
//
// Adding an operation is a functor here (or in its group's header) and a
// row in its group's table; the loops live only in the drivers.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/numeric.h"

namespace th::ops {

// Absolute tolerance of == and !=: values closer than this are equal. It is
// absolute by design: arrays hold integers and small measured values alike,
// and the same test must hold for both.
inline constexpr double kEqualTolerance = 1e-12;

inline constexpr double truth(bool holds) noexcept { return holds ? 1.0 : 0.0; }

// ---------------------------------------------------------------- arithmetic

struct Add {
    double operator()(double a, double b) const noexcept { return a + b; }
};
struct Subtract {
    double operator()(double a, double b) const noexcept { return a - b; }
};
struct Multiply {
    double operator()(double a, double b) const noexcept { return a * b; }
};
struct Divide {
    double operator()(double a, double b) const noexcept { return a / b; }
};
// The reflected forms (other - self, other / self) with self as a.
struct ReflectedSubtract {
    double operator()(double a, double b) const noexcept { return b - a; }
};
struct ReflectedDivide {
    double operator()(double a, double b) const noexcept { return b / a; }
};
struct Power {
    double operator()(double a, double b) const noexcept { return std::pow(a, b); }
};
// The C remainder: exact, with the sign of the dividend (-7 mod 3 is -1);
// NaN for a zero divisor or an infinite dividend.
struct Remainder {
    double operator()(double a, double b) const noexcept { return std::fmod(a, b); }
};

// ---------------------------------------------------------------- comparisons
// Results are exactly 1.0 or +0.0; a NaN operand gives 0.0 in all six.

// The rule of == and != for one pair of values (and for each part of a
// complex pair). Two infinities of one sign are the same value although
// their difference is NaN, so identity decides first; NaN is neither equal
// nor unequal to anything, so the two tests are not complements. The
// operators are bitwise so that runs of them vectorise.
inline bool equal_within_tolerance(double a, double b) noexcept {
    return (a == b) | (std::fabs(a - b) < kEqualTolerance);
}
inline bool unequal_beyond_tolerance(double a, double b) noexcept {
    return (a != b) & (std::fabs(a - b) >= kEqualTolerance);
}

struct Equal {
    double operator()(double a, double b) const noexcept { return truth(equal_within_tolerance(a, b)); }
};
struct NotEqual {
    double operator()(double a, double b) const noexcept { return truth(unequal_beyond_tolerance(a, b)); }
};
struct Less {
    double operator()(double a, double b) const noexcept { return truth(a < b); }
};
struct LessEqual {
    double operator()(double a, double b) const noexcept { return truth(a <= b); }
};
struct Greater {
    double operator()(double a, double b) const noexcept { return truth(a > b); }
};
struct GreaterEqual {
    double operator()(double a, double b) const noexcept { return truth(a >= b); }
};

// ---------------------------------------------------------------- extremes

// IEEE maxNum and minNum: a NaN loses to a number, two NaNs give a's made
// quiet (its top fraction bit set), and +0.0 ranks above -0.0.
// Written as selections of values rather than branches so that runs of
// them vectorise, in few steps: `a > b ? a : b` is one maxpd (ties and a
// NaN a give b); on equal operands the AND (OR) of the patterns picks +0.0
// (-0.0) from a pair of zeros and is the value itself otherwise; a NaN b
// then gives a, made quiet when it is a NaN too. Masks built from integers
// instead ran at a quarter of the speed in the SSE2 build.
namespace detail {
inline double bits_and(double x, double y) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & std::bit_cast<std::uint64_t>(y));
}
inline double bits_or(double x, double y) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | std::bit_cast<std::uint64_t>(y));
}
inline double for_nan_b(double a, double tied, double b) noexcept {
    const double quiet_a = bits_or(a, std::bit_cast<double>(std::uint64_t{1} << 51));
    const double a_as_is = a != a ? quiet_a : a;
    return b != b ? a_as_is : tied;
}
}  // namespace detail

inline double max_num(double a, double b) noexcept {
    const double r = a > b ? a : b;
    return detail::for_nan_b(a, a == b ? detail::bits_and(r, a) : r, b);
}
inline double min_num(double a, double b) noexcept {
    const double r = a < b ? a : b;
    return detail::for_nan_b(a, a == b ? detail::bits_or(r, a) : r, b);
}

// ---------------------------------------------------------------- unary maps

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Flips the sign bit only: 0.0 -> -0.0, NaN keeps its payload.
struct Negate {
    double operator()(double x) const noexcept {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) ^ kSignBit);
    }
};
// Clears the sign bit only.
struct Magnitude {
    double operator()(double x) const noexcept {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~kSignBit);
    }
};
// Nearest integer, halfway cases away from zero (2.5 -> 3, -2.5 -> -3).
struct RoundHalfAway {
    double operator()(double x) const noexcept { return std::round(x); }
};
// Rounds to a grid of 1/factor: product, rounding and quotient each rounded
// to f64 in this order (a division, not a multiplication by the reciprocal).
// Where the formula would lose a value it cannot move, the value stays: an
// infinite factor or a product that overflows gives x back (the grid is
// finer than x's own), a zero factor gives a zero of x's sign, and NaN and
// the infinities are unchanged.
struct RoundToFactor {
    double factor;
    double operator()(double x) const noexcept {
        if (!std::isfinite(x) || std::isinf(factor)) return x;
        if (factor == 0.0) return std::copysign(0.0, x);
        const double product = x * factor;
        if (std::isinf(product)) return x;
        return std::round(product) / factor;
    }
};

// ---------------------------------------------------------------- integer views
// The one way an element becomes an integer is saturating_i64 (numeric.h):
// truncation toward zero, saturating at the ends of the type, NaN giving 0.
// A plain cast would be undefined behaviour for NaN and out-of-range values.

// Shifts of the integer views by (count AND 63). They are done on the
// unsigned pattern, where every shift is defined; the right shift copies the
// sign bit in, like an arithmetic shift of the signed value.
inline std::int64_t shift_left_i64(std::int64_t value, std::int64_t count) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << (static_cast<std::uint64_t>(count) & 63));
}
inline std::int64_t shift_right_i64(std::int64_t value, std::int64_t count) noexcept {
    const unsigned shift = static_cast<unsigned>(static_cast<std::uint64_t>(count) & 63);
    const std::uint64_t bits = static_cast<std::uint64_t>(value);
    const std::uint64_t fill = value < 0 && shift ? ~std::uint64_t{0} << (64 - shift) : 0;
    return static_cast<std::int64_t>((bits >> shift) | fill);
}

}  // namespace th::ops
