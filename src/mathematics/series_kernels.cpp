#include "mathematics/series_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace th::math {

double InterpPoint::operator()(double x) const noexcept {
    if (x <= xp[0]) return left;
    if (x >= xp[n - 1]) return right;
    std::size_t base = 0, size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (xp[mid] <= x) base = mid;
        size -= half;
    }
    const std::size_t d = xp[base] <= x ? base + 1 : base;
    if (d == 0) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t i = d - 1;
    if (xp[i] == xp[d]) return fp[i];
    const double value = fp[i] + ((x - xp[i]) * (fp[d] - fp[i])) / (xp[d] - xp[i]);
    // At a sample point, or between two equal values, the value is known,
    // but the formula multiplies a zero step by an infinite difference (or
    // an infinite step by a zero one, or subtracts two equal infinities)
    // and gives NaN. Elsewhere it already gives fp[i] there.
    if (value != value && (x == xp[i] || fp[i] == fp[d])) return fp[i];
    return value;
}

namespace {
// Terms past this are never needed: the series of the largest argument
// whose sum stays finite (about 713) settles in under two thousand terms.
constexpr int kI0TermGuard = 4096;
}  // namespace

double I0Series::operator()(double x) const noexcept {
    if (std::isnan(x)) return x;
    const double h = x * 0.5;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= kI0TermGuard; ++k) {
        const double q = h / k;
        term = term * (q * q);
        sum = sum + term;
        if (std::isinf(sum)) return HUGE_VAL;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

bool convolve_1d(const std::vector<double>& a, const std::vector<double>& v, std::string_view mode,
                 std::vector<double>& out) {
    const std::size_t n = a.size(), m = v.size();
    out.clear();
    if (n == 0 || m == 0) return true;
    std::vector<double> full(n + m - 1, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < m; ++j) full[i + j] = full[i + j] + a[i] * v[j];
    if (mode == "full") {
        out = std::move(full);
    } else if (mode == "same") {
        const std::size_t s = (m - 1) / 2;
        out.assign(full.begin() + static_cast<std::ptrdiff_t>(s), full.begin() + static_cast<std::ptrdiff_t>(s + n));
    } else if (mode == "valid") {
        const std::size_t start = std::min(n, m) - 1, count = (n > m ? n - m : m - n) + 1;
        out.assign(full.begin() + static_cast<std::ptrdiff_t>(start),
                   full.begin() + static_cast<std::ptrdiff_t>(start + count));
    } else {
        return false;
    }
    return true;
}

std::array<double, 3> cross3(const double* a, const double* b) noexcept {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace th::math
