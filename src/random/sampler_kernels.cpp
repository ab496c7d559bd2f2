#include "random/sampler_kernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/cpu_features.h"
#include "core/errors.h"

namespace th::random {
namespace {

// ---------------------------------------------------------------- ziggurat

// 256 layers of equal area v under a decreasing density f on [0, inf).
// Layer i has the pseudo-width x[i] (layer 0, the base, includes the tail
// beyond r as the area v - r f(r) spread over x[0] = v / f(r)); x[i + 1] is
// the width under which the whole layer lies below the curve. A 64-bit draw
// gives the layer (low 8 bits) and a 52-bit position (top bits); most draws
// land inside the inner rectangle and cost one comparison.
struct Ziggurat {
    double width_unit[256];   // x[i] * 2^-52: position in layer i per unit of the 52-bit draw
    std::uint64_t inner[256];  // positions below this lie under the curve
    double fx[257];           // f(x[i]), with f(x[256]) = f(0)
    double r;
};

template <class Density, class Inverse>
Ziggurat build_ziggurat(double r, double v, Density f, Inverse f_inverse) {
    double x[257];
    x[0] = v / f(r);
    x[1] = r;
    for (int i = 1; i < 255; ++i) x[i + 1] = f_inverse(v / x[i] + f(x[i]));
    x[256] = 0.0;
    Ziggurat z{};
    z.r = r;
    for (int i = 0; i < 256; ++i) {
        z.width_unit[i] = x[i] * 0x1p-52;
        z.inner[i] = static_cast<std::uint64_t>(x[i + 1] / x[i] * 0x1p52);
    }
    for (int i = 0; i < 257; ++i) z.fx[i] = f(x[i]);
    return z;
}

// Built once, on first use, from the C library's exp, log and sqrt.
const Ziggurat& normal_ziggurat() {
    static const Ziggurat table = build_ziggurat(
        3.654152885361009, 0.00492867323399, [](double x) { return std::exp(-0.5 * x * x); },
        [](double y) { return std::sqrt(-2.0 * std::log(y)); });
    return table;
}

const Ziggurat& exponential_ziggurat() {
    static const Ziggurat table = build_ziggurat(
        7.69711747013105, 0.0039496598225815571993, [](double x) { return std::exp(-x); },
        [](double y) { return -std::log(y); });
    return table;
}

}  // namespace

double sample_standard_normal(Rng& g) noexcept {
    const Ziggurat& z = normal_ziggurat();
    for (;;) {
        const std::uint64_t bits = g.next_u64();
        const unsigned layer = static_cast<unsigned>(bits & 0xff);
        const bool negative = (bits >> 8) & 1;
        const std::uint64_t position = bits >> 12;
        const double x = static_cast<double>(position) * z.width_unit[layer];
        if (position < z.inner[layer]) return negative ? -x : x;
        if (layer == 0) {
            // The tail beyond r, by Marsaglia's exponential rejection.
            double tail, height;
            do {
                tail = -std::log(p53(g.next_u64())) / z.r;
                height = -std::log(p53(g.next_u64()));
            } while (height + height < tail * tail);
            return negative ? -(z.r + tail) : z.r + tail;
        }
        const double y = z.fx[layer] + u53(g.next_u64()) * (z.fx[layer + 1] - z.fx[layer]);
        if (y < std::exp(-0.5 * x * x)) return negative ? -x : x;
    }
}

double sample_standard_exponential(Rng& g) noexcept {
    const Ziggurat& z = exponential_ziggurat();
    for (;;) {
        const std::uint64_t bits = g.next_u64();
        const unsigned layer = static_cast<unsigned>(bits & 0xff);
        const std::uint64_t position = bits >> 12;
        const double x = static_cast<double>(position) * z.width_unit[layer];
        if (position < z.inner[layer]) return x;
        // The exponential has no memory: its tail beyond r is r plus a fresh value.
        if (layer == 0) return z.r - std::log(p53(g.next_u64()));
        const double y = z.fx[layer] + u53(g.next_u64()) * (z.fx[layer + 1] - z.fx[layer]);
        if (y < std::exp(-x)) return x;
    }
}

// ---------------------------------------------------------------- gamma

GammaSampler::GammaSampler(double shape_, double scale_) noexcept : shape(shape_), scale(scale_) {
    // Below 1 the squeeze runs at shape + 1 and the value is scaled by U^(1/shape).
    const double at = shape < 1.0 ? shape + 1.0 : shape;
    d = at - 1.0 / 3.0;
    c = 1.0 / std::sqrt(9.0 * d);
}

double GammaSampler::operator()(Rng& g) const noexcept {
    // An infinite shape or scale has every value at infinity; nothing to draw.
    if (std::isinf(shape) || std::isinf(scale)) return std::numeric_limits<double>::infinity();
    if (shape == 1.0) return sample_standard_exponential(g) * scale;
    double value;
    for (;;) {
        double z, v;
        do {
            z = sample_standard_normal(g);
            v = 1.0 + c * z;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = u53(g.next_u64());
        const double z2 = z * z;
        if (u < 1.0 - 0.0331 * (z2 * z2) || std::log(u) < 0.5 * z2 + d * (1.0 - v + std::log(v))) {
            value = d * v;
            break;
        }
    }
    if (shape < 1.0) value = value * std::pow(p53(g.next_u64()), 1.0 / shape);
    return value * scale;
}

// ---------------------------------------------------------------- beta

BetaSampler::BetaSampler(double a0, double b0) noexcept {
    both_above_one = a0 > 1.0 && b0 > 1.0;
    if (both_above_one) {
        // BB: a is the smaller parameter.
        a = a0 < b0 ? a0 : b0;
        b = a0 < b0 ? b0 : a0;
        alpha = a + b;
        beta = std::sqrt((alpha - 2.0) / (2.0 * a * b - alpha));
        gamma = a + 1.0 / beta;
        k1 = k2 = 0.0;
    } else {
        // BC: a is the larger parameter.
        a = a0 > b0 ? a0 : b0;
        b = a0 > b0 ? b0 : a0;
        alpha = a + b;
        beta = 1.0 / b;
        gamma = 0.0;
        const double delta = 1.0 + a - b;
        k1 = delta * (0.0138889 + 0.0416667 * b) / (a * beta - 0.777778);
        k2 = 0.25 + (0.5 + 0.25 / delta) * b;
    }
    a_is_first = a == a0;
    large = alpha > kLargeCount;
    // A b so small that 1 / b overflows leaves the algorithm no finite
    // logit: every value is at 0 or 1. Where b is not negligible beside
    // a, the ends are drawn with their weights a / (a + b) and b / (a + b).
    ends_only = std::isinf(beta) && a / alpha < 1.0;
}

double BetaSampler::operator()(Rng& g) const noexcept {
    constexpr double kLog4 = 1.3862943611198906;
    if (ends_only) {
        const bool at_a_end = u53(g.next_u64()) < a / alpha;
        return at_a_end == a_is_first ? 1.0 : 0.0;
    }
    double w;
    for (;;) {
        const double u1 = u53(g.next_u64());
        const double u2 = u53(g.next_u64());
        if (u1 == 0.0) continue;  // the logit below needs 0 < u1 < 1
        double v;
        if (both_above_one) {
            v = beta * std::log(u1 / (1.0 - u1));
            w = a * std::exp(v);
            const double z = u1 * u1 * u2;
            const double r = gamma * v - kLog4;
            // Past kLargeCount, w - a is taken as a (e^v - 1) and the
            // logarithm of alpha / (b + w) as -log1p((w - a) / alpha): the
            // plain differences of numbers as large as alpha round by more
            // than the test can bear.
            const double s = large ? r - a * std::expm1(v) : a + r - w;
            if (s + 2.609438 >= 5.0 * z) break;
            const double t = std::log(z);
            if (s >= t) break;
            const double log_ratio =
                large ? -std::log1p(a * std::expm1(v) / alpha) : std::log(alpha / (b + w));
            if (r + alpha * log_ratio < t) continue;
            break;
        }
        double z;
        if (u1 < 0.5) {
            const double y = u1 * u2;
            z = u1 * y;
            if (0.25 * u2 + z - y >= k1) continue;
        } else {
            z = u1 * u1 * u2;
            if (z <= 0.25) {
                v = beta * std::log(u1 / (1.0 - u1));
                w = a * std::exp(v);
                break;
            }
            if (z >= k2) continue;
        }
        v = beta * std::log(u1 / (1.0 - u1));
        w = a * std::exp(v);
        // ln(alpha / (b + w)) + v = -ln(1 + b (e^-v - 1) / alpha): past
        // kLargeCount the two terms, nearly equal, are not taken apart.
        const double log_ratio =
            large ? -std::log1p(b * std::expm1(-v) / alpha) : std::log(alpha / (b + w)) + v;
        if (alpha * log_ratio - kLog4 < std::log(z)) continue;
        break;
    }
    // w beyond the range: the value is at its limit, not inf / inf.
    if (std::isinf(w)) return a_is_first ? 1.0 : 0.0;
    return a_is_first ? w / (b + w) : b / (b + w);
}

// ---------------------------------------------------------------- Poisson

namespace {

// The Stirling series of ln x! beyond (x + 1/2) ln x - x + ln(2 pi) / 2,
// to 1/x^9.
double stirling_correction(double x) noexcept {
    const double x2 = x * x;
    return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / x2) / x2) / x2) / x2) / x / 166320.0;
}

// x ln(x / mean) + mean - x, the deviance of x from the mean, without
// taking it as a difference of terms as large as x: near the mean it is
// t (x - mean) + 2x (t^3/3 + t^5/5 + ...) with t = (x - mean) / (x + mean),
// summed until a term no longer changes it.
double deviance(double x, double mean) noexcept {
    const double d = x - mean;
    if (std::fabs(d) >= 0.1 * (x + mean)) return x * std::log(x / mean) + mean - x;
    const double t = d / (x + mean);
    double sum = d * t, power = 2.0 * x * t;
    for (int j = 1;; ++j) {
        power *= t * t;
        const double next = sum + power / (2 * j + 1);
        if (next == sum) return sum;
        sum = next;
    }
}

// ln of the Poisson mass at k >= 1 for a large mean: -mean + k ln(mean) -
// ln k! as the deviance, whose terms of size k ln(mean) cancel exactly.
double log_poisson_mass(double k, double mean) noexcept {
    constexpr double kLogTwoPi = 1.8378770664093453;
    return -deviance(k, mean) - 0.5 * (kLogTwoPi + std::log(k)) - stirling_correction(k);
}

}  // namespace

PoissonSampler::PoissonSampler(double lam_) noexcept : lam(lam_) {
    exp_minus_lam = std::exp(-lam);
    log_lam = std::log(lam);
    b = 0.931 + 2.53 * std::sqrt(lam);
    a = -0.059 + 0.02483 * b;
    inv_alpha = 1.1239 + 1.1328 / (b - 3.4);
    v_r = 0.9277 - 3.6224 / (b - 2.0);
}

double PoissonSampler::operator()(Rng& g) const noexcept {
    if (lam < 12.0) {
        // The smallest k whose product of k + 1 unit values is at most e^-lam.
        double product = 1.0;
        for (double k = 0.0;; k += 1.0) {
            product = product * u53(g.next_u64());
            if (product <= exp_minus_lam) return k;
        }
    }
    // Transformed rejection with squeeze.
    for (;;) {
        const double u = u53(g.next_u64()) - 0.5;
        const double v = u53(g.next_u64());
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + lam + 0.43);
        if (us >= 0.07 && v <= v_r) return k;
        if (k < 0.0 || (us < 0.013 && v > us)) continue;
        const double log_bound = std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b);
        // Past kLargeCount the plain sum rounds its terms of size
        // k ln(lam) by more than the test can bear; the mass at 0 is e^-lam.
        if (lam > kLargeCount) {
            if (log_bound <= (k == 0.0 ? -lam : log_poisson_mass(k, lam))) return k;
            continue;
        }
        int sign;
        const double log_factorial = lgamma_r(k + 1.0, &sign);  // lgamma would write a global
        if (log_bound <= -lam + k * log_lam - log_factorial) return k;
    }
}

// ---------------------------------------------------------------- binomial

BinomialSampler::BinomialSampler(std::uint64_t n_, double p_) noexcept : n(n_), p_given(p_) {
    p = p_ < 0.5 ? p_ : 1.0 - p_;
    q = 1.0 - p;
    const double nd = static_cast<double>(n);
    const double np = nd * p;
    by_inversion = np < 10.0;
    large_n = nd > kLargeCount;
    if (by_inversion) {
        // q is 1 - p rounded (exactly 1 below p = 2^-54), and the power
        // multiplies that rounding by n. Where it would move q^n by more
        // than 2^-30 of itself the power is taken from p itself.
        const double q_rounding = (1.0 - q) - p;  // exact: both steps subtract nearby numbers
        q_pow_n = nd * std::fabs(q_rounding) > 0x1p-30 ? std::exp(nd * std::log1p(-p)) : std::pow(q, nd);
        const double spread = np + 10.0 * std::sqrt(np * q + 1.0);
        bound = spread < nd ? spread : nd;
        return;
    }
    const double ffm = np + p;
    m = std::floor(ffm);
    npq = np * q;
    p1 = std::floor(2.195 * std::sqrt(npq) - 4.6 * q) + 0.5;
    xm = m + 0.5;
    xl = xm - p1;
    xr = xm + p1;
    c = 0.134 + 20.5 / (15.3 + m);
    double t = (ffm - xl) / (ffm - xl * p);
    laml = t * (1.0 + 0.5 * t);
    t = (xr - ffm) / (xr * q);
    lamr = t * (1.0 + 0.5 * t);
    p2 = p1 * (1.0 + c + c);
    p3 = p2 + c / laml;
    p4 = p3 + c / lamr;
    r = p / q;
    nr = (nd + 1.0) * r;
}

double BinomialSampler::operator()(Rng& g) const noexcept {
    if (p_given == 0.0) return 0.0;
    if (p_given == 1.0) return static_cast<double>(n);
    const double nd = static_cast<double>(n);
    double y;
    if (by_inversion) {
        for (;;) {
            double x = 0.0, px = q_pow_n, u = u53(g.next_u64());
            bool within = true;
            while (u > px) {
                x += 1.0;
                if (x > bound) {
                    within = false;
                    break;
                }
                u -= px;
                px = ((nd - x + 1.0) * p * px) / (x * q);
            }
            if (within) {
                y = x;
                break;
            }
        }
    } else {
        // BTPE: a triangle, two parallelograms and two exponential tails
        // over the mass function, accepted by squeeze or by the exact ratio.
        for (;;) {
            const double u = u53(g.next_u64()) * p4;
            double v = u53(g.next_u64());
            if (u <= p1) {
                y = std::floor(xm - p1 * v + u);
                break;
            }
            if (u <= p2) {
                const double x = xl + (u - p1) / c;
                v = v * c + 1.0 - std::fabs(m - x + 0.5) / p1;
                if (v > 1.0) continue;
                y = std::floor(x);
            } else if (u <= p3) {
                y = std::floor(xl + std::log(v) / laml);
                if (y < 0.0) continue;
                v = v * (u - p2) * laml;
            } else {
                y = std::floor(xr - std::log(v) / lamr);
                if (y > nd) continue;
                v = v * (u - p3) * lamr;
            }
            const double k = std::fabs(y - m);
            if (!(k > 20.0 && k < 0.5 * npq - 1.0)) {
                // The ratio f(y) / f(m), one factor per step between them.
                double f = 1.0;
                if (m < y) {
                    for (double i = m + 1.0; i <= y; i += 1.0) f = f * (nr / i - r);
                } else if (m > y) {
                    for (double i = y + 1.0; i <= m; i += 1.0) f = f / (nr / i - r);
                }
                if (v > f) continue;
                break;
            }
            const double rho = (k / npq) * ((k * (k / 3.0 + 0.625) + 1.0 / 6.0) / npq + 0.5);
            const double t = -k * k / (npq + npq);
            const double log_v = std::log(v);
            if (log_v < t - rho) break;
            if (log_v > t + rho) continue;
            // ln f(y) / f(m) by Stirling's formula: the factorials of m and
            // n - m add their corrections, those of y and n - y subtract them.
            const double x1 = y + 1.0, f1 = m + 1.0, z = nd + 1.0 - m, w = nd - y + 1.0;
            // Past kLargeCount the two ratios near 1 are taken from their
            // exact differences (f1 - x1 = m - y, z - w = y - m): their
            // quotients' rounding, times weights as large as n, would
            // outweigh the whole test.
            const double log_f1_x1 = large_n ? std::log1p((m - y) / x1) : std::log(f1 / x1);
            const double log_z_w = large_n ? std::log1p((y - m) / w) : std::log(z / w);
            const double bound_log = xm * log_f1_x1 + (nd - m + 0.5) * log_z_w +
                                     (y - m) * std::log(w * p / (x1 * q)) + stirling_correction(f1) +
                                     stirling_correction(z) - stirling_correction(x1) - stirling_correction(w);
            if (log_v > bound_log) continue;
            break;
        }
    }
    // 0 <= y <= n as doubles; n itself may round up to 2^64 as a double.
    std::uint64_t count = n;
    if (y < 0x1p64 && static_cast<std::uint64_t>(y) < n) count = static_cast<std::uint64_t>(y);
    return static_cast<double>(p_given > 0.5 ? n - count : count);
}

// ---------------------------------------------------------------- integers and indices

UniformIntParams UniformIntParams::make(std::int64_t low, std::int64_t high) {
    if (!(low < high)) throw_value_error("low > high (or equal if exclusive) in uniform distribution");
    return of_range(low, static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low));
}

namespace {

typedef std::uint64_t U64x8 __attribute__((vector_size(64)));
typedef std::int64_t I64x8 __attribute__((vector_size(64)));
typedef double F64x8 __attribute__((vector_size(64)));

// The 64-bit products of the low 32 bits of each lane (one instruction; the
// compiler writes a plain multiply of masked lanes as a full 64-bit one).
// The zero-masked form with every lane kept is that instruction, and unlike
// the plain intrinsic it does not trip the compiler's uninitialised-value
// warning inside its own header.
TH_TARGET_AVX512 inline U64x8 mul_low32(U64x8 a, U64x8 b) noexcept {
    return reinterpret_cast<U64x8>(
        _mm512_maskz_mul_epu32(0xFF, reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
}

// The high and low 64 bits of x × range for eight draws, from 32 × 32-bit
// products: x × range = ll + (lh + hl) × 2^32 + hh × 2^64.
template <bool WideRange>
TH_TARGET_AVX512 inline void product_halves(U64x8 x, U64x8 range_low, U64x8 range_high, U64x8& high,
                                            U64x8& low) noexcept {
    if constexpr (!WideRange) {
        // A range below 2^32 has no lh or hh, and t = hl + (ll >> 32) holds
        // bits 32 to 95 of the product. The high words are taken by word
        // moves, which run beside the shifts and multiplies instead of
        // queueing with them.
        typedef std::uint32_t U32x16 __attribute__((vector_size(64)));
        const U64x8 x_high = reinterpret_cast<U64x8>(
            __builtin_shuffle(reinterpret_cast<U32x16>(x), U32x16{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15}));
        const U64x8 ll = mul_low32(x, range_low), hl = mul_low32(x_high, range_low);
        const U64x8 t = hl + (ll >> 32);
        // low: the low word of ll under the low word of t; high: t >> 32.
        low = reinterpret_cast<U64x8>(__builtin_shuffle(
            reinterpret_cast<U32x16>(ll), reinterpret_cast<U32x16>(t), U32x16{0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30}));
        high = reinterpret_cast<U64x8>(__builtin_shuffle(
            reinterpret_cast<U32x16>(t), U32x16{}, U32x16{1, 16, 3, 16, 5, 16, 7, 16, 9, 16, 11, 16, 13, 16, 15, 16}));
    } else {
        constexpr std::uint64_t kLow32 = 0xFFFFFFFF;
        const U64x8 x_high = x >> 32;
        const U64x8 ll = mul_low32(x, range_low), hl = mul_low32(x_high, range_low);
        const U64x8 lh = mul_low32(x, range_high), hh = mul_low32(x_high, range_high);
        // The middle column and its carry (below 3 × 2^32).
        const U64x8 middle = (ll >> 32) + (hl & kLow32) + (lh & kLow32);
        low = (ll & kLow32) | (middle << 32);
        high = hh + (hl >> 32) + (lh >> 32) + (middle >> 32);
    }
}

// Eight draws at a time from the words of a buffer, the rejected lanes
// dropped by a compress that keeps the order of the others, so the values
// are those of accept() one after another. Stops with fewer than eight
// draws left or fewer than eight values wanted; returns the values written
// and sets `used` to the draws read.
template <bool WideRange>
TH_TARGET_AVX512 std::size_t uniform_ints_avx512(const UniformIntParams& p, const std::uint32_t* words,
                                                 std::size_t draws, double* out, std::size_t want,
                                                 std::size_t& used) noexcept {
    const U64x8 range_low = U64x8{} + (p.range & 0xFFFFFFFF), range_high = U64x8{} + (p.range >> 32);
    const __m512i threshold = _mm512_set1_epi64(static_cast<std::int64_t>(p.threshold));
    const U64x8 low = U64x8{} + static_cast<std::uint64_t>(p.low);
    std::size_t k = 0, written = 0;
    while (draws - k >= 8 && want - written >= 8) {
        // The words of a draw, low first, are its little-endian 64 bits.
        U64x8 x;
        std::memcpy(&x, words + 2 * k, sizeof x);
        U64x8 product_high, product_low;
        product_halves<WideRange>(x, range_low, range_high, product_high, product_low);
        const __mmask8 kept = _mm512_cmpge_epu64_mask(reinterpret_cast<__m512i>(product_low), threshold);
        const F64x8 values = __builtin_convertvector(reinterpret_cast<I64x8>(low + product_high), F64x8);
        // All eight lanes are written; those past the kept count are
        // overwritten by the next values (at least eight are still wanted).
        if (kept == 0xFF)
            std::memcpy(out + written, &values, sizeof values);
        else
            _mm512_storeu_pd(out + written, _mm512_maskz_compress_pd(kept, reinterpret_cast<__m512d>(values)));
        written += static_cast<std::size_t>(__builtin_popcount(kept));
        k += 8;
    }
    used = k;
    return written;
}

}  // namespace

void UniformIntParams::fill(Rng& g, double* out, std::size_t n) const noexcept {
    // A range of 0 (every value taken) has no product: it keeps the plain loop.
    const bool wide = cpu::kHasAvx512 && range != 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ready = g.ready_u64();
        if (ready == 0) {
            // An empty buffer, or one word left that joins the next refill.
            if (accept(g.next_u64(), out[i])) ++i;
            continue;
        }
        const std::uint32_t* words = g.ready_words();
        std::size_t k = 0;
        if (wide)
            i += range >> 32 ? uniform_ints_avx512<true>(*this, words, ready, out + i, n - i, k)
                             : uniform_ints_avx512<false>(*this, words, ready, out + i, n - i, k);
        for (; k < ready && i < n; ++k)
            if (accept(words[2 * k] | static_cast<std::uint64_t>(words[2 * k + 1]) << 32, out[i])) ++i;
        g.consume_u64(static_cast<unsigned>(k));
    }
}

std::uint64_t draw_index_below(Rng& g, std::uint64_t n) noexcept {
    if (n <= 0x100000000ull) {
        const std::uint64_t x = g.next_u32();
        std::uint64_t product = x * n;
        auto low = static_cast<std::uint32_t>(product);
        // t = (2^32 - n) mod n is below n, so a low part of n or more passes
        // without it; for n = 2^32 every draw passes (t = 0, the index is x).
        if (n < 0x100000000ull && low < n) {
            const std::uint32_t n32 = static_cast<std::uint32_t>(n);
            const std::uint32_t t = (0u - n32) % n32;
            while (low < t) {
                product = static_cast<std::uint64_t>(g.next_u32()) * n;
                low = static_cast<std::uint32_t>(product);
            }
        }
        return product >> 32;
    }
    unsigned __int128 product = static_cast<unsigned __int128>(g.next_u64()) * n;
    auto low = static_cast<std::uint64_t>(product);
    if (low < n) {
        const std::uint64_t t = (0 - n) % n;
        while (low < t) {
            product = static_cast<unsigned __int128>(g.next_u64()) * n;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

}  // namespace th::random
