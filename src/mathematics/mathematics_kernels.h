// Element functors of the mathematics group. The transcendental ones call
// the system C math library, the same one the interpreter's math module
// calls, so each value is that library's to the bit; the rest are IEEE
// operations or short formulas whose order of operations is part of their
// meaning (contraction is off in the build, and nothing calls fma).
#pragma once

#include <math.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/functors.h"
#include "core/numeric.h"

namespace th::math {

// One C library function of one argument, called by its unqualified C
// name: the overloads of std:: may not have their address taken, and the
// call must reach the library rather than a compiler builtin variant.
template <double (*F)(double)>
struct CLibrary {
    double operator()(double x) const noexcept { return F(x); }
};

struct Sqrt {
    double operator()(double x) const noexcept { return std::sqrt(x); }
};
// atanh through log1p, not the library's atanh: the two differ in the last
// bit on part of the range, and this is the formula the function promises.
struct Atanh {
    double operator()(double x) const noexcept { return 0.5 * ::log1p((x + x) / (1.0 - x)); }
};
struct Trunc {
    double operator()(double x) const noexcept { return std::trunc(x); }
};
struct Floor {
    double operator()(double x) const noexcept { return std::floor(x); }
};
struct Ceil {
    double operator()(double x) const noexcept { return std::ceil(x); }
};
struct Square {
    double operator()(double x) const noexcept { return x * x; }
};
// NaN and both zeros give +0.0.
struct Sign {
    double operator()(double x) const noexcept { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }
};
struct Reciprocal {
    double operator()(double x) const noexcept { return 1.0 / x; }
};
struct Deg2Rad {
    double operator()(double x) const noexcept { return x * 0.017453292519943295; }
};
struct Rad2Deg {
    double operator()(double x) const noexcept { return x * 57.29577951308232; }
};

// The real cube root, correctly rounded: the library's result (within one
// ulp) moved to its neighbour when the exact cube of the midpoint between
// them says the neighbour is nearer.
double correctly_rounded_cbrt(double x) noexcept;
struct Cbrt {
    double operator()(double x) const noexcept { return correctly_rounded_cbrt(x); }
};

// ---------------------------------------------------------------- two operands

template <double (*F)(double, double)>
struct CLibrary2 {
    double operator()(double a, double b) const noexcept { return F(a, b); }
};

// The sign bit of b on the other 63 bits of a, NaN payloads included.
struct Copysign {
    double operator()(double a, double b) const noexcept {
        const std::uint64_t magnitude = std::bit_cast<std::uint64_t>(a) & ~ops::kSignBit;
        return std::bit_cast<double>(magnitude | (std::bit_cast<std::uint64_t>(b) & ops::kSignBit));
    }
};

// b's exponent view: truncated toward zero, saturated to 32 bits, NaN 0.
inline int exponent_view(double b) noexcept {
    if (std::isnan(b)) return 0;
    if (b >= 2147483647.0) return std::numeric_limits<int>::max();
    if (b <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(b);
}
// a * 2^n with one rounding at the end, so exponents beyond +-1023 still
// scale exactly (ldexp(0.5, 1024) is 2^1023) and 0 * 2^n stays 0.
struct Ldexp {
    double operator()(double a, double b) const noexcept { return ::scalbn(a, exponent_view(b)); }
};

// Magnitudes of the integer views; |-2^63| fits an unsigned word.
inline std::uint64_t magnitude_view(double v) noexcept {
    const std::int64_t i = saturating_i64(v);
    return i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
}
inline std::uint64_t euclid(std::uint64_t m, std::uint64_t n) noexcept {
    while (n != 0) {
        const std::uint64_t r = m % n;
        m = n;
        n = r;
    }
    return m;
}
struct Gcd {
    double operator()(double a, double b) const noexcept {
        return static_cast<double>(euclid(magnitude_view(a), magnitude_view(b)));
    }
};
// The product can pass 2^64; it is formed in 128 bits and rounded once.
struct Lcm {
    double operator()(double a, double b) const noexcept {
        const std::uint64_t i = magnitude_view(a), j = magnitude_view(b);
        if (i == 0 || j == 0) return 0.0;
        const unsigned __int128 p = static_cast<unsigned __int128>(i / euclid(i, j)) * j;
        return static_cast<double>(p);
    }
};

// NaN in either operand gives the one quiet NaN with sign and payload clear.
struct Nextafter {
    double operator()(double a, double b) const noexcept {
        if (std::isnan(a) || std::isnan(b)) return std::bit_cast<double>(std::uint64_t{0x7ff8000000000000});
        return ::nextafter(a, b);
    }
};

}  // namespace th::math
