// Element functors and whole-array tests of the comparison and logic group.
// Truth of a value: false exactly when it equals 0.0 (either zero); NaN and
// the infinities are true. Results are 1.0 and +0.0.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/f64array.h"
#include "core/functors.h"
#include "core/nd_walk.h"

namespace th::logic {

using ops::truth;

struct LogicalAnd {
    double operator()(double a, double b) const noexcept { return truth((a != 0.0) & (b != 0.0)); }
};
struct LogicalOr {
    double operator()(double a, double b) const noexcept { return truth((a != 0.0) | (b != 0.0)); }
};
struct LogicalXor {
    double operator()(double a, double b) const noexcept { return truth((a != 0.0) != (b != 0.0)); }
};

// |a - b| <= atol + |b| rtol, each step rounded. An infinite operand is
// close only to the same infinity: the formula alone would call every
// finite value close to an infinite b (t is inf) and no infinity close to
// itself (the difference is NaN).
struct Isclose {
    double atol;
    double rtol;
    bool operator()(double a, double b) const noexcept {
        if (std::isinf(a) || std::isinf(b)) return a == b;
        return std::fabs(a - b) <= atol + std::fabs(b) * rtol;
    }
};
struct IscloseElement {
    Isclose test;
    double operator()(double a, double b) const noexcept { return truth(test(a, b)); }
};

// The wide runs take the processor's max and min instructions and put right
// the lanes where they and the functors part (extremes_vector_kernels.cpp).
struct Maximum {
    double operator()(double a, double b) const noexcept { return ops::max_num(a, b); }
    static RunFn wide_run() noexcept;
};
struct Minimum {
    double operator()(double a, double b) const noexcept { return ops::min_num(a, b); }
    static RunFn wide_run() noexcept;
};

struct IsNan {
    double operator()(double x) const noexcept { return truth(std::isnan(x)); }
};
struct IsInf {
    double operator()(double x) const noexcept { return truth(std::isinf(x)); }
};
struct IsFinite {
    double operator()(double x) const noexcept { return truth(std::isfinite(x)); }
};

// Whole-array tests, in logical row-major order, stopping at the first
// deciding element.
bool all_nonzero(const ArrayView& x);
bool any_nonzero(const ArrayView& x);
// Equal shapes and every pair equal under IEEE ==.
bool arrays_equal(const ArrayView& a, const ArrayView& b);
// Equal element counts and every pair close by Isclose, paired by logical
// row-major position (shapes otherwise ignored).
bool all_close(const ArrayView& a, const ArrayView& b, const Isclose& test);

}  // namespace th::logic
