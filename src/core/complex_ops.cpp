#include "core/complex_ops.h"

#include <cfloat>
#include <cmath>

#include "core/broadcast.h"
#include "core/functors.h"
#include "core/layout.h"
#include "core/nd_walk.h"

namespace th {

namespace {

// The imaginary part of a real operand: one zero read through stride 0.
const double kZero = 0.0;

ArrayView zeros_view(const Shape& shape) { return ArrayView{&kZero, shape, Strides(shape.size(), 0)}; }

// ---------------------------------------------------------------- element formulas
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
void scaled_quotient(double a, double b, double c, double d, double& re, double& im) noexcept {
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

template <ComplexArithmetic Op>
inline void arithmetic(double a, double b, double c, double d, double& re, double& im) noexcept {
    if constexpr (Op == ComplexArithmetic::Add) {
        re = a + c;
        im = b + d;
    } else if constexpr (Op == ComplexArithmetic::Subtract) {
        re = a - c;
        im = b - d;
    } else if constexpr (Op == ComplexArithmetic::Multiply) {
        re = a * c - b * d;
        im = b * c + a * d;
    } else {
        quotient(a, b, c, d, re, im);
    }
}

inline bool any_nan(double a, double b, double c, double d) noexcept {
    return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

template <Comparison Op>
inline double compare(double a, double b, double c, double d) noexcept {
    if (any_nan(a, b, c, d)) return 0.0;
    if constexpr (Op == Comparison::Equal) {
        return ops::truth(std::fabs(a - c) < ops::kEqualTolerance && std::fabs(b - d) < ops::kEqualTolerance);
    } else if constexpr (Op == Comparison::NotEqual) {
        const double dr = std::fabs(a - c), di = std::fabs(b - d);
        // inf - inf is NaN: equal infinities are neither equal nor unequal.
        if (std::isnan(dr) || std::isnan(di)) return 0.0;
        return ops::truth(dr >= ops::kEqualTolerance || di >= ops::kEqualTolerance);
    } else if constexpr (Op == Comparison::Less) {
        return ops::truth(a < c || (a == c && b < d));
    } else if constexpr (Op == Comparison::LessEqual) {
        return ops::truth(a < c || (a == c && b <= d));
    } else if constexpr (Op == Comparison::Greater) {
        return ops::truth(a > c || (a == c && b > d));
    } else {
        return ops::truth(a > c || (a == c && b >= d));
    }
}

// ---------------------------------------------------------------- the pass

// Walks K views of one shape in the memory order of the result, serially.
template <std::size_t K, class Inner>
void lockstep(const Shape& shape, const std::array<const Strides*, K>& strides, std::array<double*, K> origins,
              Order order, bool, Inner&& inner) {
    auto run = [&inner](double* const* at, const std::ptrdiff_t* steps, std::size_t count) {
        std::array<double*, K> a;
        std::array<std::ptrdiff_t, K> s;
        for (std::size_t j = 0; j < K; ++j) {
            a[j] = at[j];
            s[j] = steps[j];
        }
        inner(a, s, count);
    };
    walk_lockstep(shape, strides.data(), origins.data(), K, order, false, 1, run_kernel(run));
}

// The four part views read under the common shape, and the order of the
// result: that of row-major copies of the operands seen under the shape.
struct ComplexPlan {
    Shape shape;
    Order order;
    Strides strides[4];
    const double* origins[4];
};

ComplexPlan plan_complex(const ComplexOperand& a, const ComplexOperand& b, BroadcastWording wording) {
    ComplexPlan plan;
    plan.shape = broadcast_shape(a.real.shape, b.real.shape, wording);
    LayoutClass la = broadcast_layout(a.real.shape, plan.shape);
    LayoutClass lb = broadcast_layout(b.real.shape, plan.shape);
    LayoutClass classes[4] = {la, la, lb, lb};
    plan.order = collected_order(classes, 4);
    const ArrayView* parts[4] = {&a.real, &a.imag, &b.real, &b.imag};
    for (int k = 0; k < 4; ++k) {
        plan.strides[k] = broadcast_strides(parts[k]->shape, parts[k]->strides, plan.shape);
        plan.origins[k] = parts[k]->origin;
    }
    return plan;
}

template <ComplexArithmetic Op>
NdArray arithmetic_pass(const ComplexPlan& plan) {
    F64Array re = uninitialized_in(plan.order, plan.shape);
    F64Array im = uninitialized_in(plan.order, plan.shape);
    const ComplexPlan& p = plan;
    lockstep<6>(
        re.shape(), {&re.strides(), &im.strides(), &p.strides[0], &p.strides[1], &p.strides[2], &p.strides[3]},
        {re.origin(), im.origin(), writable(p.origins[0]), writable(p.origins[1]), writable(p.origins[2]),
         writable(p.origins[3])},
        plan.order, false, [](std::array<double*, 6> q, std::array<std::ptrdiff_t, 6> s, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i);
                arithmetic<Op>(q[2][k * s[2]], q[3][k * s[3]], q[4][k * s[4]], q[5][k * s[5]], q[0][k * s[0]],
                               q[1][k * s[1]]);
            }
        });
    return NdArray{std::move(re), std::move(im)};
}

template <Comparison Op>
F64Array compare_pass(const ComplexPlan& plan) {
    F64Array out = uninitialized_in(plan.order, plan.shape);
    const ComplexPlan& p = plan;
    lockstep<5>(
        out.shape(), {&out.strides(), &p.strides[0], &p.strides[1], &p.strides[2], &p.strides[3]},
        {out.origin(), writable(p.origins[0]), writable(p.origins[1]), writable(p.origins[2]), writable(p.origins[3])},
        plan.order, false, [](std::array<double*, 5> q, std::array<std::ptrdiff_t, 5> s, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i);
                q[0][k * s[0]] = compare<Op>(q[1][k * s[1]], q[2][k * s[2]], q[3][k * s[3]], q[4][k * s[4]]);
            }
        });
    return out;
}

}  // namespace

ComplexOperand complex_operand(const NdArray& value) {
    ArrayView real = value.data.view();
    ArrayView imag = value.imag ? value.imag->view() : zeros_view(real.shape);
    return ComplexOperand{std::move(real), std::move(imag)};
}

ComplexOperand complex_scalar(const double* real, const double* imag) {
    return ComplexOperand{ArrayView{real, Shape{}, Strides{}}, ArrayView{imag, Shape{}, Strides{}}};
}

NdArray complex_binary(const ComplexOperand& a, const ComplexOperand& b, ComplexArithmetic op) {
    ComplexPlan plan = plan_complex(a, b, BroadcastWording::Complex);
    switch (op) {
        case ComplexArithmetic::Add: return arithmetic_pass<ComplexArithmetic::Add>(plan);
        case ComplexArithmetic::Subtract: return arithmetic_pass<ComplexArithmetic::Subtract>(plan);
        case ComplexArithmetic::Multiply: return arithmetic_pass<ComplexArithmetic::Multiply>(plan);
        case ComplexArithmetic::Divide: break;
    }
    return arithmetic_pass<ComplexArithmetic::Divide>(plan);
}

F64Array complex_compare(const ComplexOperand& a, const ComplexOperand& b, Comparison op) {
    // A comparison is the same operation whatever the operands' kind, so a
    // shape mismatch is worded as for real operands.
    ComplexPlan plan = plan_complex(a, b, BroadcastWording::Driver);
    switch (op) {
        case Comparison::Less: return compare_pass<Comparison::Less>(plan);
        case Comparison::LessEqual: return compare_pass<Comparison::LessEqual>(plan);
        case Comparison::Equal: return compare_pass<Comparison::Equal>(plan);
        case Comparison::NotEqual: return compare_pass<Comparison::NotEqual>(plan);
        case Comparison::Greater: return compare_pass<Comparison::Greater>(plan);
        case Comparison::GreaterEqual: break;
    }
    return compare_pass<Comparison::GreaterEqual>(plan);
}

F64Array complex_magnitude(const ArrayView& real, const ArrayView& imag) {
    LayoutClass classes[2] = {classify_layout(real.shape, real.strides), classify_layout(imag.shape, imag.strides)};
    Order order = collected_order(classes, 2);
    F64Array out = uninitialized_in(order, real.shape);
    lockstep<3>(out.shape(), {&out.strides(), &real.strides, &imag.strides},
                        {out.origin(), writable(real.origin), writable(imag.origin)}, order, false,
                        [](std::array<double*, 3> q, std::array<std::ptrdiff_t, 3> s, std::size_t count) {
                            for (std::size_t i = 0; i < count; ++i) {
                                const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i);
                                q[0][k * s[0]] = magnitude(q[1][k * s[1]], q[2][k * s[2]]);
                            }
                        });
    return out;
}

}  // namespace th
