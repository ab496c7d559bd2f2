#include "statistics/count_kernels.h"

#include <cmath>
#include <limits>
#include <string>

#include <immintrin.h>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/pool.h"
#include "core/sort/keys.h"
#include "statistics/element_walk.h"

namespace th::stats {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Values per pool task of digitize: each is one short binary search.
constexpr std::size_t kSearchesPerTask = std::size_t{1} << 12;

[[noreturn]] void no_bins() { throw_value_error("bins must be positive"); }

// bins + 1 edges, refused before the sum wraps.
std::size_t edge_count(std::uint64_t bins) {
    if (bins >= std::numeric_limits<std::size_t>::max()) throw ShapeError(ShapeErrorKind::Overflow);
    checked_element_count(Shape{bins + 1});
    return bins + 1;
}

// The bin of an offset already scaled to bins (t >= 0 or NaN): truncated,
// NaN and negative to 0, anything at or past the end into the last bin.
std::size_t bin_of(double t, std::uint64_t bins) noexcept {
    if (!(t > 0.0)) return 0;
    return t >= static_cast<double>(bins) ? bins - 1 : static_cast<std::size_t>(t);
}

// The NaN-free lowest and highest value (+inf and -inf for none); minpd
// and maxpd keep their second operand when the first is NaN.
std::pair<double, double> span(const double* p, std::size_t n) noexcept {
    __m128d lo2 = _mm_set1_pd(kInf), hi2 = _mm_set1_pd(-kInf);
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(p + i);
        lo2 = _mm_min_pd(v, lo2);
        hi2 = _mm_max_pd(v, hi2);
    }
    double lows[2], highs[2];
    _mm_storeu_pd(lows, lo2);
    _mm_storeu_pd(highs, hi2);
    double lo = lows[1] < lows[0] ? lows[1] : lows[0];
    double hi = highs[1] > highs[0] ? highs[1] : highs[0];
    for (; i < n; ++i) {
        if (p[i] < lo) lo = p[i];
        if (p[i] > hi) hi = p[i];
    }
    return {lo, hi};
}

std::pair<double, double> span(const std::vector<double>& values) noexcept {
    return span(values.data(), values.size());
}

// Bins over an infinite or NaN bound would have NaN edges and widths. A
// span that found no value (lo above hi) is told as [nan, nan].
void require_finite_range(bool supplied, double lo, double hi) {
    if (std::isfinite(lo) && std::isfinite(hi)) return;
    if (!supplied && lo > hi) lo = hi = std::numeric_limits<double>::quiet_NaN();
    std::string message = supplied ? "supplied" : "autodetected";
    message += " range of [";
    append_float_repr(lo, message);
    message += ", ";
    append_float_repr(hi, message);
    message += "] is not finite";
    throw_value_error(message);
}

std::vector<double> spanned_edges(double lo, double hi, std::uint64_t bins) {
    std::vector<double> edges(edge_count(bins));
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = lo + ((hi - lo) * static_cast<double>(i)) / static_cast<double>(bins);
    return edges;
}

// The number of the first n sorted edges at or below x.
std::size_t edges_at_or_below(const double* edges, std::size_t n, double x) noexcept {
    if (n == 0) return 0;
    std::size_t size = n, base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        if (edges[base + half] <= x) base += half;
        size -= half;
    }
    return edges[base] <= x ? base + 1 : base;
}

// A value truncated toward zero to a signed 64-bit integer, saturating;
// NaN gives 0.
std::int64_t truncated(double v) noexcept {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

Histogram histogram(const double* values, std::size_t n, std::uint64_t bins,
                    std::optional<std::pair<double, double>> range) {
    if (bins == 0) no_bins();
    const auto [min, max] = range ? *range : span(values, n);
    require_finite_range(range.has_value(), min, max);
    const double width = (max - min) / static_cast<double>(bins);
    if (width == 0.0) {
        double equal = 0.0;
        for (std::size_t i = 0; i < n; ++i) equal += values[i] == min ? 1.0 : 0.0;
        return {F64Array::filled(Shape{1}, equal), F64Array::from_values(Shape{2}, std::vector<double>{min, max})};
    }
    F64Array edges = F64Array::uninitialized(Shape{edge_count(bins)});
    F64Array counts = F64Array::zeros(Shape{bins});
    double* edge = edges.storage();
    for (std::size_t i = 0; i <= bins; ++i) edge[i] = min + width * static_cast<double>(i);
    double* count = counts.storage();
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (!(v >= min && v <= max)) continue;  // also every NaN
        count[bin_of((v - min) / width, bins)] += 1.0;
    }
    return {std::move(counts), std::move(edges)};
}

Histogram2d histogram2d(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t bins) {
    const std::size_t pairs = std::min(x.size(), y.size());
    bool countable = false;
    for (std::size_t i = 0; i < pairs && !countable; ++i) countable = !std::isnan(x[i]) && !std::isnan(y[i]);
    if (bins == 0 && countable) no_bins();
    const auto [x_lo, x_hi] = span(x);
    const auto [y_lo, y_hi] = span(y);
    // An empty list keeps its NaN edges: it has no values to place.
    if (!x.empty()) require_finite_range(false, x_lo, x_hi);
    if (!y.empty()) require_finite_range(false, y_lo, y_hi);
    Histogram2d out{F64Array::zeros(Shape{bins, bins}), spanned_edges(x_lo, x_hi, bins),
                    spanned_edges(y_lo, y_hi, bins)};
    const double n = static_cast<double>(bins);
    double* h = out.counts.storage();
    for (std::size_t i = 0; i < pairs; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        const double x_range = x_hi - x_lo, y_range = y_hi - y_lo;
        const std::size_t kx = x_range == 0.0 ? 0 : bin_of((x[i] - x_lo) / x_range * n, bins);
        const std::size_t ky = y_range == 0.0 ? 0 : bin_of((y[i] - y_lo) / y_range * n, bins);
        h[kx * bins + ky] += 1.0;
    }
    return out;
}

F64Array bincount(const ArrayView& x, std::uint64_t minlength) {
    std::int64_t m = -1;
    for_each_logical(x, [&](double v) { m = std::max(m, truncated(v)); });
    // +inf truncates to the largest integer, past which no length exists.
    if (m == std::numeric_limits<std::int64_t>::max()) throw ShapeError(ShapeErrorKind::Overflow);
    const std::uint64_t length = std::max(static_cast<std::uint64_t>(m + 1), minlength);
    F64Array counts = F64Array::zeros(Shape{length});
    double* count = counts.storage();
    for_each_logical(x, [&](double v) {
        const std::int64_t k = truncated(v);
        if (k >= 0 && static_cast<std::uint64_t>(k) < length) count[k] += 1.0;
    });
    return counts;
}

F64Array digitize(const std::vector<double>& x, std::vector<double> edges) {
    stable_sort_f64(edges.data(), edges.data() + edges.size());
    std::size_t searched = edges.size();
    while (searched > 0 && std::isnan(edges[searched - 1])) --searched;
    F64Array out = F64Array::uninitialized(Shape{x.size()});
    double* to = out.storage();
    const double* sorted = edges.data();
    pool::for_pieces(x.size(), kSearchesPerTask, true, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) to[i] = static_cast<double>(edges_at_or_below(sorted, searched, x[i]));
    });
    return out;
}

}  // namespace th::stats
