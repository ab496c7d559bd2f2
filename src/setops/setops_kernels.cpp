#include "setops/setops_kernels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/ordering.h"

namespace th::setops {
namespace {

bool by_total_order(double x, double y) noexcept { return total_order_key(x) < total_order_key(y); }

double positive_zero(double x) noexcept { return x == 0.0 ? 0.0 : x; }

// Slice order: position by position, NaN after every number, NaNs equal,
// both zeros equal.
int compare_rows(const double* a, const double* b, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i) {
        if (nan_last_less(a[i], b[i])) return -1;
        if (nan_last_less(b[i], a[i])) return 1;
    }
    return 0;
}

bool rows_equal(const double* a, const double* b, std::size_t width) noexcept {
    for (std::size_t i = 0; i < width; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

std::vector<double> unique_bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) bits[i] = std::bit_cast<std::uint64_t>(values[i]);
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    std::vector<double> out(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) out[i] = std::bit_cast<double>(bits[i]);
    return out;
}

std::vector<double> sorted_distinct_values(std::vector<double> values) {
    for (double& v : values) v = positive_zero(v);
    std::stable_sort(values.begin(), values.end(), by_total_order);
    std::vector<double> out;
    for (double v : values) {
        if (!out.empty() && (v == out.back() || (std::isnan(v) && std::isnan(out.back())))) continue;
        out.push_back(v);
    }
    return out;
}

Groups unique_all(std::vector<double> values) {
    for (double& v : values) v = positive_zero(v);
    Groups g;
    g.values = sorted_distinct_values(values);
    const std::size_t m = g.values.size();
    g.index.assign(m, -1.0);
    g.counts.assign(m, 0.0);
    g.inverse.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = values[i];
        std::size_t p;
        if (std::isnan(x)) {
            // NaNs with the sign bit set sort before every number, the others
            // after: the kept NaN of x's run is the first or the last entry
            // (the same one when no number is present).
            p = std::signbit(x) ? 0 : m - 1;
        } else {
            p = static_cast<std::size_t>(
                std::lower_bound(g.values.begin(), g.values.end(), x, by_total_order) - g.values.begin());
        }
        g.inverse.push_back(static_cast<double>(p));
        g.counts[p] += 1.0;
        if (g.index[p] < 0.0) g.index[p] = static_cast<double>(i);
    }
    return g;
}

Groups unique_grouped(const std::vector<double>& values) {
    const std::size_t n = values.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&values](std::size_t p, std::size_t q) { return nan_last_less(values[p], values[q]); });
    Groups g;
    g.inverse.assign(n, 0.0);
    std::vector<std::uint64_t> counts;
    for (std::size_t pos : order) {
        const double v = values[pos];
        const bool joins = !counts.empty() && !std::isnan(v) && !std::isnan(g.values.back()) &&
                           (v == g.values.back() || std::fabs(v - g.values.back()) < 1e-15);
        if (!joins) {
            g.values.push_back(v);
            g.index.push_back(static_cast<double>(pos));
            counts.push_back(0);
        }
        ++counts.back();
        g.inverse[pos] = static_cast<double>(counts.size() - 1);
    }
    g.counts.assign(counts.begin(), counts.end());
    return g;
}

RowGroups unique_rows(const std::vector<double>& buffer, std::size_t rows, std::size_t width, bool sorted) {
    auto row = [&](std::size_t r) { return buffer.data() + r * width; };
    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t p, std::size_t q) { return compare_rows(row(p), row(q), width) < 0; });
    std::vector<std::size_t> first;
    std::vector<double> counts;
    std::vector<std::size_t> group_of(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t r = order[i];
        if (i > 0 && rows_equal(row(order[i - 1]), row(r), width)) {
            first.back() = std::min(first.back(), r);
            counts.back() += 1.0;
        } else {
            first.push_back(r);
            counts.push_back(1.0);
        }
        group_of[r] = first.size() - 1;
    }
    std::vector<std::size_t> out_order(first.size());
    std::iota(out_order.begin(), out_order.end(), std::size_t{0});
    if (!sorted)
        std::sort(out_order.begin(), out_order.end(), [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });
    std::vector<std::size_t> position(first.size());
    for (std::size_t k = 0; k < out_order.size(); ++k) position[out_order[k]] = k;
    RowGroups out;
    for (std::size_t k : out_order) {
        out.first.push_back(first[k]);
        out.counts.push_back(counts[k]);
    }
    out.inverse.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) out.inverse[r] = static_cast<double>(position[group_of[r]]);
    return out;
}

std::vector<double> merge_sets(const std::vector<double>& a, const std::vector<double>& b, SetOp op) {
    std::vector<double> out;
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < a.size() && k < b.size()) {
        const std::int64_t ka = total_order_key(a[i]);
        const std::int64_t kb = total_order_key(b[k]);
        if (ka < kb) {
            if (op != SetOp::Intersect) out.push_back(a[i]);
            ++i;
        } else if (ka > kb) {
            if (op == SetOp::SymmetricDifference) out.push_back(b[k]);
            ++k;
        } else {
            if (op == SetOp::Intersect) out.push_back(a[i]);
            ++i;
            ++k;
        }
    }
    if (op != SetOp::Intersect) out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    if (op == SetOp::SymmetricDifference) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
    return out;
}

IsinTestSet::IsinTestSet(const std::vector<double>& test, bool invert) : invert_(invert) {
    for (double v : test)
        if (!std::isnan(v)) values_.push_back(positive_zero(v));
    std::sort(values_.begin(), values_.end(), by_total_order);
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    linear_ = values_.size() <= kScanMax;
}

double IsinTestSet::lookup(double x) const noexcept {
    bool found = false;
    if (!std::isnan(x)) {
        x = positive_zero(x);
        if (linear_) {
            for (double v : values_) found |= v == x;
        } else {
            auto at = std::lower_bound(values_.begin(), values_.end(), x, by_total_order);
            found = at != values_.end() && total_order_key(*at) == total_order_key(x);
        }
    }
    return found != invert_ ? 1.0 : 0.0;
}

}  // namespace th::setops
