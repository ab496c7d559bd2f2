// Element rules of the rounding, predicate and clipping maps, and the
// mantissa/exponent split. All serial; short formulas whose order of
// operations is part of their values.
#pragma once

#include <math.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/f64array.h"
#include "core/functors.h"

namespace th::math {

// 10^d by binary powering on doubles, exact for 0 <= d <= 22; +inf from
// d = 309 and 0.0 from d = -309. The count is widened first so that
// |-2^31| does not overflow.
double power_of_ten(std::int32_t d) noexcept;

// Nearest integer, ties to even (the module never changes the rounding mode).
struct Rint {
    double operator()(double x) const noexcept { return ::rint(x); }
};
struct Sinc {
    double operator()(double x) const noexcept {
        if (x == 0.0) return 1.0;
        const double t = 3.141592653589793 * x;
        return ::sin(t) / t;
    }
};
struct Signbit {
    double operator()(double x) const noexcept { return ops::truth(std::signbit(x)); }
};
// The gap to the next value toward +inf, so for a negative x the gap toward
// zero; NaN and +inf give NaN.
struct Spacing {
    double operator()(double x) const noexcept {
        if (std::isnan(x) || x == HUGE_VAL) return x - x;
        if (x == 0.0) return 5e-324;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
        const double successor = std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
        return successor - x;
    }
};
// Zeros and NaN take h0.
struct Heaviside {
    double h0;
    double operator()(double x) const noexcept { return x > 0.0 ? 1.0 : (x < 0.0 ? 0.0 : h0); }
};
// maxNum then minNum against the bounds, so a NaN bound leaves its side
// open; a NaN element stays NaN rather than becoming a bound.
struct Clip {
    double low;
    double high;
    double operator()(double x) const noexcept {
        if (std::isnan(x)) return x;
        return ops::min_num(ops::max_num(x, low), high);
    }
};

// x = mantissa * 2^exponent with 0.5 <= |mantissa| < 1; zeros, infinities
// and NaN give themselves and exponent 0.
std::pair<double, std::int64_t> split_f64(double x) noexcept;

// Both parts of every element, as two row-major arrays of x's shape.
std::pair<F64Array, F64Array> frexp_arrays(const ArrayView& x);

}  // namespace th::math
