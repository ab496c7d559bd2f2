// Complex element functions of the ten complex-capable maps, for the
// complex driver (complex_ops.h): f(x, y, re&, im&) for the element x + iy.
// The textbook formulas, each product rounded before it is summed; where an
// intermediate of a formula overflows or underflows while the value itself
// is representable (log of a huge or tiny modulus, tan/tanh far from the
// real line, sqrt of a huge or tiny modulus), the value comes from a form
// that keeps it: the formula alone would give inf or NaN there.
#pragma once

#include <math.h>

#include <cfloat>
#include <cmath>

namespace th::math {

inline constexpr double kLn10 = 2.302585092994046;

// grown * factor, where grown = exp, cosh or sinh of `argument`. When the
// argument is finite and grown overflowed to infinity only because the true
// value is beyond the range, an exact zero factor (sin of a zero part) makes
// the true product an exact zero, with the product's sign; inf * 0 would say
// NaN. Every other case is the plain product (tested first: a NaN product
// is rare).
inline double grown_times(double grown, double argument, double factor) noexcept {
    const double product = grown * factor;
    if (product == product || factor != 0.0 || !std::isinf(grown) || !std::isfinite(argument)) return product;
    return std::copysign(0.0, grown) * factor;
}

struct ComplexCos {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = grown_times(::cosh(y), y, ::cos(x));
        im = -grown_times(::sinh(y), y, ::sin(x));
    }
};
struct ComplexSin {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = grown_times(::cosh(y), y, ::sin(x));
        im = grown_times(::sinh(y), y, ::cos(x));
    }
};
struct ComplexExp {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        const double e = ::exp(x);
        re = grown_times(e, x, ::cos(y));
        im = grown_times(e, x, ::sin(y));
    }
};
struct ComplexCosh {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = grown_times(::cosh(x), x, ::cos(y));
        im = grown_times(::sinh(x), x, ::sin(y));
    }
};
struct ComplexSinh {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = grown_times(::sinh(x), x, ::cos(y));
        im = grown_times(::cosh(x), x, ::sin(y));
    }
};

// Whether x*x + y*y overflowed or fell below the normal range.
inline bool squares_lost(double sum) noexcept { return std::isinf(sum) || sum < DBL_MIN; }

// log |z| from the squared modulus, or from hypot when the square overflowed
// or lost its precision below the normal range (log(0) stays -inf).
inline double log_modulus(double x, double y) noexcept {
    const double sum = x * x + y * y;
    return squares_lost(sum) ? ::log(::hypot(x, y)) : 0.5 * ::log(sum);
}
struct ComplexLog {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = log_modulus(x, y);
        im = ::atan2(y, x);
    }
};
struct ComplexLog10 {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        re = log_modulus(x, y) / kLn10;
        im = ::atan2(y, x) / kLn10;
    }
};

// The quotient (p + iq) / (g + ih) by the plain formula.
inline void plain_quotient(double p, double q, double g, double h, double& re, double& im) noexcept {
    const double den = g * g + h * h;
    re = (p * g + q * h) / den;
    im = (q * g - p * h) / den;
}
// Far from the axis tan(x + iy) is i*sign(y) plus a part that decays as
// 4 sin x cos x e^(-2|y|); used once cosh(y) squared has overflowed, where
// the quotient would be inf/inf.
struct ComplexTan {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        const double sx = ::sin(x), cx = ::cos(x), chy = ::cosh(y), shy = ::sinh(y);
        const double c = cx * chy, d = -(shy * sx);
        if (std::isfinite(x) && !std::isnan(y) && !std::isfinite(c * c + d * d)) {
            re = 4.0 * sx * cx * ::exp(-2.0 * std::fabs(y));
            im = std::copysign(1.0, y);
            return;
        }
        plain_quotient(sx * chy, cx * shy, c, d, re, im);
    }
};
// The same limit for tanh, far from the imaginary axis.
struct ComplexTanh {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        const double shx = ::sinh(x), chx = ::cosh(x), sy = ::sin(y), cy = ::cos(y);
        const double g = chx * cy, h = shx * sy;
        if (std::isfinite(y) && !std::isnan(x) && !std::isfinite(g * g + h * h)) {
            re = std::copysign(1.0, x);
            im = 4.0 * sy * cy * ::exp(-2.0 * std::fabs(x));
            return;
        }
        plain_quotient(shx * cy, chx * sy, g, h, re, im);
    }
};
// The larger part t = sqrt((|x| + r) / 2) from the modulus; the other part
// as |y| / (2t), which does not cancel as sqrt((r - |x|) / 2) does. y < 0
// gives the negative imaginary part; -0.0 counts as positive.
struct ComplexSqrt {
    void operator()(double x, double y, double& re, double& im) const noexcept {
        const double sum = x * x + y * y;
        const double r = squares_lost(sum) ? ::hypot(x, y) : std::sqrt(sum);
        const double t = std::sqrt((std::fabs(x) + r) * 0.5);
        if (t == 0.0) {
            re = 0.0;
            im = 0.0;
            return;
        }
        const double other = std::fabs(y) / (2.0 * t);
        re = x >= 0.0 ? t : other;
        im = x >= 0.0 ? other : t;
        if (y < 0.0) im = -im;
    }
};

// |x + iy| as the C library's hypot, without intermediate overflow.
struct ComplexAbs {
    double operator()(double x, double y) const noexcept { return ::hypot(x, y); }
};

}  // namespace th::math
