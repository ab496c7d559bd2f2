#include "random/fill_kernels.h"

#include <cstring>
#include <new>

#include "core/pool.h"

namespace th::random {

// ---------------------------------------------------------------- set-ups

UniformDraw UniformDraw::make(double low, double high) {
    if (!(high > low)) throw_value_error("low > high (or equal if exclusive) in uniform distribution");
    double scale = high - low;
    if (!std::isfinite(scale)) throw_value_error("Non-finite range in uniform distribution");
    // The largest draw, low + scale × (1 − 2^-52), must not round above
    // high: step the scale down one representable value at a time until it
    // does not.
    constexpr double kLargestUnit = 1.0 - 0x1p-52;
    while (low + scale * kLargestUnit > high) {
        std::uint64_t bits;
        std::memcpy(&bits, &scale, sizeof bits);
        bits -= 1;
        std::memcpy(&scale, &bits, sizeof scale);
    }
    return UniformDraw{low, scale};
}

NormalDraw NormalDraw::make(double loc, double scale) {
    // A negative scale is taken: it mirrors the values.
    if (!std::isfinite(scale)) throw_value_error("variation parameter is non-finite in (log)normal distribution");
    return NormalDraw{loc, scale};
}

ExponentialDraw ExponentialDraw::make(double scale) {
    const double lambda = 1.0 / scale;
    if (std::isnan(lambda) || std::signbit(lambda))
        throw_value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
    const double multiplier = 1.0 / lambda;
    // A finite positive scale whose rate leaves the range (below 2^-1024
    // the rate is infinite, at the very top subnormal) would turn into 0 or
    // infinity on the way back: it multiplies the draws itself.
    if (scale > 0.0 && std::isfinite(scale) && (multiplier == 0.0 || std::isinf(multiplier)))
        return ExponentialDraw{scale};
    return ExponentialDraw{multiplier};
}

BetaDraw BetaDraw::make(double a, double b) {
    if (!(a > 0.0)) throw_value_error("alpha is not positive in beta distribution");
    if (!(b > 0.0)) throw_value_error("beta is not positive in beta distribution");
    return BetaDraw{BetaSampler(a, b)};
}

GammaDraw GammaDraw::make(double shape, double scale) {
    if (!(shape > 0.0)) throw_value_error("shape is not positive in gamma distribution");
    if (!(scale > 0.0)) throw_value_error("scale is not positive in gamma distribution");
    return GammaDraw{GammaSampler(shape, scale)};
}

CauchyDraw CauchyDraw::make(double median, double scale) {
    if (!(scale > 0.0)) throw_value_error("scale is not positive in Cauchy distribution");
    return CauchyDraw{median, scale};
}

WeibullDraw WeibullDraw::make(double shape, double scale) {
    if (!(scale > 0.0)) throw_value_error("scale is not positive in Weibull distribution");
    if (!(shape > 0.0)) throw_value_error("shape is not positive in Weibull distribution");
    return WeibullDraw{1.0 / shape, scale};
}

PoissonDraw PoissonDraw::make(double lam) {
    if (!std::isfinite(lam)) throw_value_error("lambda is infinite or nan in Poisson distribution");
    if (lam <= 0.0) throw_value_error("lambda is not positive in Poisson distribution");
    if (lam > kPoissonLamMax)
        throw_value_error("lambda is too large in Poisson distribution (the sampler's upper limit is 1.844e19)");
    return PoissonDraw{PoissonSampler(lam)};
}

BinomialDraw BinomialDraw::make(std::uint64_t n, double p) {
    if (!(p >= 0.0)) throw_value_error("p < 0 or is NaN in binomial distribution");
    if (p > 1.0) throw_value_error("p > 1 in binomial distribution");
    return BinomialDraw{BinomialSampler(n, p)};
}

// ---------------------------------------------------------------- counts

namespace {
// 2^60 elements are 2^63 bytes: beyond what a buffer's size can state, and
// far beyond any memory there is.
constexpr std::uint64_t kCapacityLimit = std::uint64_t{1} << 60;
}  // namespace

void check_capacity(std::uint64_t count) {
    if (count >= kCapacityLimit) throw std::bad_alloc();
}

std::size_t draw_count(const Shape& shape) {
    // Multiplied in order, as the container counts its elements.
    std::size_t n = 1;
    for (std::size_t length : shape)
        if (!checked_mul(n, length, n)) throw ShapeError(ShapeErrorKind::Overflow);
    check_capacity(n);
    return n;
}

// ---------------------------------------------------------------- parallel fills

template <class Draw>
F64Array fill_parallel(const Shape& shape, std::uint64_t call_seed, const Draw& draw) {
    draw_count(shape);
    // Every element is written by its chunk, so the buffer needs no zeroing.
    F64Array out = F64Array::uninitialized(shape);
    double* values = out.origin();
    pool::parallel_for(out.size(), kChunkLen, [&](std::size_t begin, std::size_t end) {
        Rng g = Rng::from_seed(chunk_seed(call_seed, begin / kChunkLen));
        draw_values(g, draw, values + begin, end - begin);
    });
    return out;
}

template F64Array fill_parallel(const Shape&, std::uint64_t, const UniformDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const NormalDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const ExponentialDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const BetaDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const GammaDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const CauchyDraw&);
template F64Array fill_parallel(const Shape&, std::uint64_t, const WeibullDraw&);

}  // namespace th::random
