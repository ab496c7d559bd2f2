#include "mathematics/mathematics_kernels.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace th::math {
namespace {

using u128 = unsigned __int128;

// A positive finite double as integer * 2^exponent with a 53-bit integer
// (subnormals normalised too).
struct Scaled {
    std::uint64_t mantissa;
    int exponent;
};
Scaled scaled(double v) noexcept {
    int e = 0;
    const double f = std::frexp(v, &e);
    return {static_cast<std::uint64_t>(std::ldexp(f, 53)), e - 53};
}

int bit_length(u128 hi, u128 lo) noexcept {  // of hi * 2^128 + lo
    auto len = [](u128 v) {
        const auto top = static_cast<std::uint64_t>(v >> 64);
        return top ? 128 - std::countl_zero(top) : 64 - std::countl_zero(static_cast<std::uint64_t>(v));
    };
    return hi ? 128 + len(hi) : len(lo);
}

// Sign of x - m^3, m the midpoint of the adjacent positive doubles `below`
// and its upper neighbour, computed exactly in integers: m = (2A + 1) 2^(e-1)
// with below = A 2^e, so m^3 = M^3 2^(3e-3) with M^3 below 2^162.
int compare_with_midpoint_cube(double x, double below) noexcept {
    const Scaled a = scaled(below), xs = scaled(x);
    const std::uint64_t m = 2 * a.mantissa + 1;
    const u128 square = static_cast<u128>(m) * m;
    const u128 low_part = static_cast<u128>(static_cast<std::uint64_t>(square)) * m;
    const u128 high_part = static_cast<u128>(static_cast<std::uint64_t>(square >> 64)) * m + (low_part >> 64);
    // The cube as hi * 2^128 + lo.
    const u128 cube_lo = (high_part << 64) | static_cast<std::uint64_t>(low_part);
    const u128 cube_hi = high_part >> 64;
    const int shift = xs.exponent - (3 * a.exponent - 3);
    const int x_length = 64 - std::countl_zero(xs.mantissa) + shift;
    const int cube_length = bit_length(cube_hi, cube_lo);
    if (x_length != cube_length) return x_length > cube_length ? 1 : -1;
    // Equal lengths put shift within [0, 162), so x * 2^shift is exact here.
    u128 x_hi = 0, x_lo = 0;
    if (shift >= 128) {
        x_hi = static_cast<u128>(xs.mantissa) << (shift - 128);
    } else {
        x_lo = static_cast<u128>(xs.mantissa) << shift;
        x_hi = shift > 64 ? static_cast<u128>(xs.mantissa) >> (128 - shift) : 0;
    }
    if (x_hi != cube_hi) return x_hi > cube_hi ? 1 : -1;
    if (x_lo != cube_lo) return x_lo > cube_lo ? 1 : -1;
    return 0;
}

}  // namespace

double correctly_rounded_cbrt(double x) noexcept {
    double y = ::cbrt(x);
    if (!std::isfinite(x) || x == 0.0) return y;
    const double ax = std::fabs(x);
    double r = std::fabs(y);
    // A cube root never lies on a midpoint (its cube would need more than
    // 53 bits), so the comparisons are strict.
    while (compare_with_midpoint_cube(ax, r) > 0) r = std::nextafter(r, HUGE_VAL);
    while (compare_with_midpoint_cube(ax, std::nextafter(r, 0.0)) < 0) r = std::nextafter(r, 0.0);
    return std::copysign(r, x);
}

}  // namespace th::math
