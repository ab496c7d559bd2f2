// Native test of the statistics kernels on layouts that Python cannot make:
// views with gaps between rows, axes that chain only in part, and reversed
// or strided lanes. The summation orders depend on the layout, so each
// result is checked to the bit against the order written out here.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "statistics/reduce_kernels.h"

namespace {

using th::ArrayView;
using th::Shape;
using th::Strides;

int g_failures = 0;

bool same_bits(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

void expect_bits(double got, double want, const std::string& what) {
    if (same_bits(got, want)) return;
    std::fprintf(stderr, "FAILED: %s: %.17g, expected %.17g\n", what.c_str(), got, want);
    ++g_failures;
}

// Values of very different magnitudes, where every order of summation gives other bits.
std::vector<double> spread(std::size_t n) {
    std::vector<double> v(n);
    std::uint64_t s = 88172645463325252ull;
    for (double& x : v) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        x = static_cast<double>(static_cast<std::int64_t>(s % 2001) - 1000) * std::pow(10.0, static_cast<double>(s % 17));
    }
    return v;
}

double sum8(const std::vector<double>& v) {
    double s[8] = {};
    const std::size_t full = v.size() - v.size() % 8;
    for (std::size_t i = 0; i < full; ++i) s[i % 8] = s[i % 8] + v[i];
    double t = 0.0 + (s[0] + s[4]);
    t = t + (s[1] + s[5]);
    t = t + (s[2] + s[6]);
    t = t + (s[3] + s[7]);
    for (std::size_t i = full; i < v.size(); ++i) t = t + v[i];
    return t;
}

double in_order(const std::vector<double>& v) {
    double t = 0.0;
    for (double x : v) t = t + x;
    return t;
}

// A (2, 3, 20) view whose rows of 20 sit 24 apart and whose blocks sit 100
// apart: no dense block, but innermost lanes of stride 1.
void sums_of_a_view_with_gaps() {
    const std::vector<double> buffer = spread(200);
    const ArrayView x{buffer.data(), Shape{2, 3, 20}, Strides{100, 24, 1}};
    std::vector<std::vector<double>> lanes;
    for (std::size_t a = 0; a < 2; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            lanes.emplace_back(buffer.begin() + 100 * a + 24 * b, buffer.begin() + 100 * a + 24 * b + 20);
    double total = 0.0;
    for (const auto& lane : lanes) total = total + sum8(lane);
    expect_bits(th::stats::sum_all(x), total, "whole sum: lane totals in order");

    // Along the innermost axis every lane is a dense vector.
    const th::F64Array rows = th::stats::sum_along(x, 2);
    for (std::size_t k = 0; k < lanes.size(); ++k) expect_bits(rows.storage()[k], sum8(lanes[k]), "row sum");

    // The whole variance sums its squared deviations in row-major order.
    std::vector<double> flat;
    for (const auto& lane : lanes) flat.insert(flat.end(), lane.begin(), lane.end());
    const double mean = total / 120.0;
    std::vector<double> squares;
    for (double v : flat) squares.push_back((v - mean) * (v - mean));
    expect_bits(th::stats::variance_all(x, false), sum8(squares) / 120.0, "variance in row-major order");
    expect_bits(th::stats::max_all(x), *std::max_element(flat.begin(), flat.end()), "max");
    expect_bits(th::stats::min_all(x), *std::min_element(flat.begin(), flat.end()), "min");
}

// A reversed vector is one dense block read in memory order; a strided one
// is summed one by one.
void sums_of_reversed_and_strided_vectors() {
    const std::vector<double> buffer = spread(61);
    const ArrayView reversed{buffer.data() + 60, Shape{61}, Strides{-1}};
    expect_bits(th::stats::sum_all(reversed), sum8(buffer), "reversed whole sum");
    expect_bits(th::stats::sum_along(reversed, 0).storage()[0], sum8(buffer), "reversed lane sum");
    const ArrayView strided{buffer.data(), Shape{31}, Strides{2}};
    std::vector<double> every_other;
    for (std::size_t i = 0; i < 61; i += 2) every_other.push_back(buffer[i]);
    expect_bits(th::stats::sum_all(strided), in_order(every_other), "strided whole sum");
    expect_bits(th::stats::sum_along(strided, 0).storage()[0], in_order(every_other), "strided lane sum");
    expect_bits(static_cast<double>(th::stats::argmax_flat(reversed)),
                static_cast<double>(60 - (std::max_element(buffer.begin(), buffer.end()) - buffer.begin())),
                "argmax of a reversed vector counts logical positions");
}

}  // namespace

int main() {
    sums_of_a_view_with_gaps();
    sums_of_reversed_and_strided_vectors();
    if (g_failures != 0) return 1;
    std::printf("statistics test: all checks hold\n");
    return 0;
}
