// The distributions of the array draws: their set-ups (checks and stored
// parameters), the value of one draw, and the fills that make arrays of
// them. A sized continuous draw fills its array on the pool in chunks of
// kChunkLen elements, chunk i from Rng::from_seed(chunk_seed(call_seed, i)),
// so the bytes never depend on the thread count; everything else draws
// serially from the generator it is given.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/f64array.h"
#include "random/sampler_kernels.h"

namespace th::random {

// ---------------------------------------------------------------- distributions
// Each has a checked set-up (`make`, throwing the ValueError of its first
// failed check) and draws one value with operator(). The value rules are
// written in the order they are evaluated: products first, then the sum.

struct UniformDraw {
    double low, scale;
    static UniformDraw make(double low, double high);
    double operator()(Rng& g) const noexcept { return low + scale * u52(g.next_u64()); }
    void fill(Rng& g, double* out, std::size_t n) const noexcept {
        const double l = low, s = scale;
        g.for_each_u64(n, [&](std::size_t i, std::uint64_t x) { out[i] = l + s * u52(x); });
    }
};

struct NormalDraw {
    double loc, scale;
    static NormalDraw make(double loc, double scale);
    double operator()(Rng& g) const noexcept { return loc + sample_standard_normal(g) * scale; }
};

struct ExponentialDraw {
    double multiplier;  // 1 / (1 / scale), which is not always scale; scale where that is 0 or inf
    static ExponentialDraw make(double scale);
    double operator()(Rng& g) const noexcept { return sample_standard_exponential(g) * multiplier; }
};

struct BetaDraw {
    BetaSampler sampler;
    static BetaDraw make(double a, double b);
    double operator()(Rng& g) const noexcept { return sampler(g); }
};

struct GammaDraw {
    GammaSampler sampler;
    static GammaDraw make(double shape, double scale);
    double operator()(Rng& g) const noexcept { return sampler(g); }
};

inline constexpr double kPi = 3.141592653589793;

struct CauchyDraw {
    double median, scale;
    static CauchyDraw make(double median, double scale);
    double operator()(Rng& g) const noexcept { return median + std::tan(kPi * u53(g.next_u64())) * scale; }
};

struct WeibullDraw {
    double inverse_shape, scale;
    static WeibullDraw make(double shape, double scale);
    double operator()(Rng& g) const noexcept {
        return scale * std::pow(-std::log(p53(g.next_u64())), inverse_shape);
    }
};

// No checks: any loc and scale, NaN included, are taken as they are.
struct LaplaceDraw {
    double loc, scale;
    static LaplaceDraw make(double loc, double scale) noexcept { return LaplaceDraw{loc, scale}; }
    double operator()(Rng& g) const noexcept {
        const double u = u52(g.next_u64());
        if (u < 0.5) return loc + scale * std::log(2.0 * u);
        const double rest = 1.0 - u;
        return loc - scale * std::log(2.0 * rest);
    }
};

struct LogisticDraw {
    double loc, scale;
    static LogisticDraw make(double loc, double scale) noexcept { return LogisticDraw{loc, scale}; }
    double operator()(Rng& g) const noexcept {
        const double u = u52(g.next_u64());
        return loc + scale * std::log(u / (1.0 - u));
    }
};

struct PoissonDraw {
    PoissonSampler sampler;
    static PoissonDraw make(double lam);
    double operator()(Rng& g) const noexcept { return sampler(g); }
};

struct BinomialDraw {
    BinomialSampler sampler;
    static BinomialDraw make(std::uint64_t n, double p);
    double operator()(Rng& g) const noexcept { return sampler(g); }
};

// ---------------------------------------------------------------- element counts

// The element count of a sized draw: ShapeError Overflow when the product of
// the lengths does not fit 64 bits, std::bad_alloc (MemoryError) from 2^60
// elements (more than 2^63 - 8 bytes), like any count whose buffer cannot
// be had. Called before any buffer is reserved.
std::size_t draw_count(const Shape& shape);
// The same limit for a count given as one number.
void check_capacity(std::uint64_t count);

// ---------------------------------------------------------------- fills

// The chunked parallel fill of a non-empty shape. Checks the count first;
// runs on the pool and touches no Python object.
template <class Draw>
F64Array fill_parallel(const Shape& shape, std::uint64_t call_seed, const Draw& draw);

// One value as a zero-dimensional array.
inline F64Array one_value(double value) { return F64Array::scalar(value); }

// Every element of a fresh row-major `out` (one value for a zero-dimensional
// one) drawn from `g`, one after another in row-major order.
// n values of `draw` from `g` into out, in order: through the draw's own
// loop over the generator's buffer where it has one.
template <class Draw>
void draw_values(Rng& g, const Draw& draw, double* out, std::size_t n) {
    if constexpr (requires { draw.fill(g, out, n); })
        draw.fill(g, out, n);
    else
        for (std::size_t i = 0; i < n; ++i) out[i] = draw(g);
}

template <class Draw>
void draw_each(Rng& g, F64Array& out, const Draw& draw) {
    draw_values(g, draw, out.origin(), out.size());
}

}  // namespace th::random
