// interp, i0, convolution and the cross product on plain vectors: the
// element rules the maps apply and the direct sums, with no Python object
// in sight.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace th::math {

// Piecewise-linear lookup of x among ascending sample points xp[0..n) with
// values fp (at least n of them). At or below xp[0] gives left, at or above
// xp[n-1] right; a run of equal points gives the last one's value. An x at
// a sample point gives that point's value, and one between two equal values
// that value, infinite ones included. Where no bracketing pair exists (a NaN
// x or first point) the value is NaN.
struct InterpPoint {
    const double* xp;
    const double* fp;
    std::size_t n;
    double left;
    double right;
    double operator()(double x) const noexcept;
};

// The modified Bessel function of order zero by its power series in
// (x/2)^2, summed until a term falls below 1e-18 of the sum. The series is
// not cut at a fixed length (that would leave large |x| short of the value);
// a guard far past any finite argument's need ends it, and an infinite or
// overflowing sum is +inf.
struct I0Series {
    double operator()(double x) const noexcept;
};

// Direct convolution: full[i + j] += a[i] * v[j], i then j ascending, and
// the mode's slice of it. False for an unknown mode with non-empty inputs.
bool convolve_1d(const std::vector<double>& a, const std::vector<double>& v, std::string_view mode,
                 std::vector<double>& out);

// Each component one difference of two rounded products.
std::array<double, 3> cross3(const double* a, const double* b) noexcept;

}  // namespace th::math
