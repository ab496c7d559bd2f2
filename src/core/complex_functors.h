// Complex element functors: one small functor per operation on complex
// elements, applied by the complex driver (complex_ops.h) to every element.
// A complex element is a pair of parts; a functor takes the parts of its
// operands and gives a pair or one real value:
//
//     binary, complex result:  void op(a, b, c, d, re&, im&)   (a + bi) op (c + di)
//     binary, real result:     double op(a, b, c, d)
//     unary,  complex result:  void f(re, im, out_re&, out_im&)
//     unary,  real result:     double f(re, im)
//
// Adding a complex operation is a functor here; the loops live only in the
// driver.
#pragma once

#include <cfloat>
#include <cmath>

#include "core/functors.h"

namespace th::ops {

namespace complex_detail {

// Every product is rounded before it is added (the build forbids
// contraction), so each formula is exactly the textbook one.

// True when the product x*y of finite factors left the normal range.
inline bool product_lost(double x, double y, double p) noexcept {
    if (!std::isfinite(p)) return true;
    return std::fabs(p) < DBL_MIN && x != 0.0 && y != 0.0;
}

// One product of the quotient's numerators over the denominator, x*y/den,
// held as a mantissa m in [1/8, 4) and a power of two e, so that neither
// the operands nor the product ever leave the normal range. Zero when a
// factor is zero.
struct ScaledTerm {
    double m = 0.0;
    int e = 0;
};

// Each factor enters through its own exponent (scalbn and ilogb are exact,
// subnormal factors included), so a part of the dividend far smaller than
// the other keeps all its bits: it is never scaled by the larger one's
// exponent into the subnormal range.
inline ScaledTerm scaled_term(double x, double y, double den_mantissa, int den_exponent) noexcept {
    if (x == 0.0 || y == 0.0) return {};
    const int ex = std::ilogb(x), ey = std::ilogb(y);
    return {std::scalbn(x, -ex) * std::scalbn(y, -ey) / den_mantissa, ex + ey - den_exponent};
}

// p + q (or p - q) brought to the larger term's exponent, then scaled back
// once; what the smaller term loses there lies far below the larger one's
// last bit.
inline double scaled_sum(ScaledTerm p, ScaledTerm q, bool subtract) noexcept {
    if (subtract) q.m = -q.m;
    if (p.m == 0.0 && q.m == 0.0) return p.m + q.m;  // +0.0, as the formula's 0 - 0
    if (p.m == 0.0) return std::scalbn(q.m, q.e);
    if (q.m == 0.0) return std::scalbn(p.m, p.e);
    const int top = p.e > q.e ? p.e : q.e;
    return std::scalbn(std::scalbn(p.m, p.e - top) + std::scalbn(q.m, q.e - top), top);
}

// (a + bi) / (c + di) for finite operands and a divisor that is not zero,
// with every intermediate in the normal range: the divisor is scaled by a
// power of two to give a denominator in [1, 8), each numerator product is a
// ScaledTerm, and only the final sums are scaled back.
inline void scaled_quotient(double a, double b, double c, double d, double& re, double& im) noexcept {
    const int kc = std::ilogb(std::fmax(std::fabs(c), std::fabs(d)));
    const double cs = std::scalbn(c, -kc), ds = std::scalbn(d, -kc);
    const double den = cs * cs + ds * ds;
    const int den_exponent = 2 * kc;
    re = scaled_sum(scaled_term(a, c, den, den_exponent), scaled_term(b, d, den, den_exponent), false);
    im = scaled_sum(scaled_term(b, c, den, den_exponent), scaled_term(a, d, den, den_exponent), true);
}

// The plain formula first; only when a product, the denominator or a
// numerator overflows or underflows (finite operands, divisor not exactly
// zero) is the quotient recomputed by scaling, so every result that was
// right keeps its bits and division by 0+0j stays NaN+NaNj. A numerator is
// a sum of two finite products that can still overflow on its own, as in
// (1e308+1e308j)/(1+1j), whose quotient 1e308 is finite.
inline void quotient(double a, double b, double c, double d, double& re, double& im) noexcept {
    const double cc = c * c, dd = d * d, den = cc + dd;
    const double ac = a * c, bd = b * d, bc = b * c, ad = a * d;
    re = (ac + bd) / den;
    im = (bc - ad) / den;
    const bool finite = std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
    if (!finite || (c == 0.0 && d == 0.0)) return;
    if (!std::isfinite(den) || den < DBL_MIN || !std::isfinite(re) || !std::isfinite(im) ||
        product_lost(c, c, cc) || product_lost(d, d, dd) || product_lost(a, c, ac) || product_lost(b, d, bd) ||
        product_lost(b, c, bc) || product_lost(a, d, ad))
        scaled_quotient(a, b, c, d, re, im);
}

// sqrt(re^2 + im^2), falling back to hypot only when a square left the
// normal range of finite parts.
inline double magnitude(double re, double im) noexcept {
    const double sum = re * re + im * im;
    if (std::isfinite(re) && std::isfinite(im) && (!std::isfinite(sum) || (sum < DBL_MIN && (re != 0.0 || im != 0.0))))
        return std::hypot(re, im);
    return std::sqrt(sum);
}

inline bool any_nan(double a, double b, double c, double d) noexcept {
    return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

}  // namespace complex_detail

// ---------------------------------------------------------------- arithmetic

struct ComplexAdd {
    void operator()(double a, double b, double c, double d, double& re, double& im) const noexcept {
        re = a + c;
        im = b + d;
    }
};
struct ComplexSubtract {
    void operator()(double a, double b, double c, double d, double& re, double& im) const noexcept {
        re = a - c;
        im = b - d;
    }
};
struct ComplexMultiply {
    void operator()(double a, double b, double c, double d, double& re, double& im) const noexcept {
        re = a * c - b * d;
        im = b * c + a * d;
    }
};
struct ComplexDivide {
    void operator()(double a, double b, double c, double d, double& re, double& im) const noexcept {
        complex_detail::quotient(a, b, c, d, re, im);
    }
};

// ---------------------------------------------------------------- comparisons
// Both parts take part: == holds when both parts are equal by the real
// rule (ops::equal_within_tolerance), != when either part is unequal by it;
// the orderings compare lexicographically (real part, then imaginary part).
// Results are exactly 1.0 or +0.0; any NaN part gives 0.0.

struct ComplexEqual {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(equal_within_tolerance(a, c) & equal_within_tolerance(b, d));
    }
};
struct ComplexNotEqual {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(unequal_beyond_tolerance(a, c) | unequal_beyond_tolerance(b, d));
    }
};
struct ComplexLess {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(a < c || (a == c && b < d));
    }
};
struct ComplexLessEqual {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(a < c || (a == c && b <= d));
    }
};
struct ComplexGreater {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(a > c || (a == c && b > d));
    }
};
struct ComplexGreaterEqual {
    double operator()(double a, double b, double c, double d) const noexcept {
        if (complex_detail::any_nan(a, b, c, d)) return 0.0;
        return truth(a > c || (a == c && b >= d));
    }
};

// ---------------------------------------------------------------- unary

// |re + i im|.
struct ComplexMagnitude {
    double operator()(double re, double im) const noexcept { return complex_detail::magnitude(re, im); }
};

}  // namespace th::ops
