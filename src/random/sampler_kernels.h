// The samplers: unit values, the ziggurat normal and exponential, gamma,
// beta, Poisson and binomial, uniform integers and index draws. Each reads
// its generator in a fixed order, so a seed fixes every value; none of them
// is a standard library's distribution, whose output differs between
// libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "random/engine_kernels.h"

namespace th::random {

// ---------------------------------------------------------------- unit values

// The top 52 bits as the mantissa of a number in [1, 2), minus 1: a multiple
// of 2^-52 in [0, 1 - 2^-52].
inline double u52(std::uint64_t x) noexcept {
    const std::uint64_t bits = (x >> 12) | 0x3FF0000000000000ull;
    double one_to_two;
    std::memcpy(&one_to_two, &bits, sizeof one_to_two);
    return one_to_two - 1.0;
}
// A multiple of 2^-53 in [0, 1 - 2^-53].
inline double u53(std::uint64_t x) noexcept { return static_cast<double>(x >> 11) * 0x1p-53; }
// A multiple of 2^-53 in (0, 1]: never 0, so its logarithm is finite.
inline double p53(std::uint64_t x) noexcept { return static_cast<double>((x >> 11) + 1) * 0x1p-53; }

// Parameters past this (a binomial n, a Poisson mean, the sum of the beta
// parameters) keep their samplers' small differences apart from the large
// values they are taken between: below it the plain forms round by less
// than about 2^-29 of a probability, and they are kept there.
inline constexpr double kLargeCount = 0x1p24;

// ---------------------------------------------------------------- continuous samplers

double sample_standard_normal(Rng& g) noexcept;
double sample_standard_exponential(Rng& g) noexcept;

// Gamma(shape, scale) for shape > 0 and scale > 0.
struct GammaSampler {
    GammaSampler(double shape, double scale) noexcept;
    double operator()(Rng& g) const noexcept;

    double shape, scale;
    double d, c;  // of the squeeze method, for the shape it runs at (shape + 1 below 1)
};

// Beta(a, b) for a > 0 and b > 0.
struct BetaSampler {
    BetaSampler(double a, double b) noexcept;
    double operator()(Rng& g) const noexcept;

    bool both_above_one;  // the BB algorithm; else BC
    bool a_is_first;      // whether the algorithm's `a` is the caller's a
    bool large;           // alpha = a + b > kLargeCount
    bool ends_only;       // 1 / b overflows: values only at 0 and 1
    double a, b, alpha, beta, gamma, k1, k2;
};

// ---------------------------------------------------------------- discrete samplers

// The largest lambda the Poisson sampler takes; beyond it counts would not
// fit an unsigned 64-bit integer.
inline constexpr double kPoissonLamMax = 1.844e19;

struct PoissonSampler {
    explicit PoissonSampler(double lam) noexcept;
    double operator()(Rng& g) const noexcept;

    double lam;
    double exp_minus_lam;                          // below 12: the multiplication method
    double log_lam, a, b, inv_alpha, v_r;          // from 12: transformed rejection
};

// Binomial(n, p) for 0 <= p <= 1.
struct BinomialSampler {
    BinomialSampler(std::uint64_t n, double p) noexcept;
    double operator()(Rng& g) const noexcept;

    std::uint64_t n;
    double p_given;
    double p, q;  // p = min(p, 1 - p)
    bool by_inversion;
    bool large_n;  // n > kLargeCount
    // inversion
    double q_pow_n, bound;
    // BTPE
    double npq, m, xm, xl, xr, c, laml, lamr, p1, p2, p3, p4, r, nr;
};

// ---------------------------------------------------------------- integers and indices

// Uniform integers in [low, low + range), range 0 meaning all 2^64 values.
struct UniformIntParams {
    std::int64_t low;
    std::uint64_t range;
    std::uint64_t threshold;  // (2^64 - range) mod range: products below it are rejected

    // [low, high): ValueError unless low < high.
    static UniformIntParams make(std::int64_t low, std::int64_t high);
    static UniformIntParams of_range(std::int64_t low, std::uint64_t range) noexcept {
        // A range of 0 takes every value: no remainder, no rejection.
        return UniformIntParams{low, range, range == 0 ? 0 : (0 - range) % range};
    }
    // The value of draw x, or false when x is rejected.
    bool accept(std::uint64_t x, double& value) const noexcept {
        if (range == 0) {
            value = static_cast<double>(static_cast<std::int64_t>(x));
            return true;
        }
        const unsigned __int128 product = static_cast<unsigned __int128>(x) * range;
        if (static_cast<std::uint64_t>(product) < threshold) return false;
        const std::uint64_t offset = static_cast<std::uint64_t>(product >> 64);
        value = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset));
        return true;
    }
    double operator()(Rng& g) const noexcept {
        double value;
        while (!accept(g.next_u64(), value)) {
        }
        return value;
    }
    // n values into out, in order: the draws ready in the generator's
    // buffer are read in place, eight at a time where AVX-512 is there.
    void fill(Rng& g, double* out, std::size_t n) const noexcept;
};

// A uniform index in [0, n), n >= 1: 32-bit words and a 64-bit product up to
// n = 2^32, 64-bit draws and a 128-bit product above.
std::uint64_t draw_index_below(Rng& g, std::uint64_t n) noexcept;

// Fisher-Yates from the last position: for k = len down to 2, swap(k - 1, j)
// with j drawn below k.
template <class Swap>
void shuffle_from_end(Rng& g, std::uint64_t len, Swap&& swap) {
    for (std::uint64_t k = len; k >= 2; --k) swap(k - 1, draw_index_below(g, k));
}

}  // namespace th::random
