#include "statistics/reduce_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>


#include "core/errors.h"
#include "core/lanes.h"
#include "statistics/dense_extreme_kernels.h"
#include "statistics/element_walk.h"

namespace th::stats {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Elements of work a pool task gets at least, in whole lanes: a lane is
// never cut, and the count depends on the lane length alone.
constexpr std::size_t kElementsPerLaneTask = std::size_t{1} << 14;

LaneSchedule pooled_lanes(std::size_t lane_length) noexcept {
    return LaneSchedule{true, lane_length ? (kElementsPerLaneTask + lane_length - 1) / lane_length : 1};
}

// A 1-D run summed as a 1-D array: dense (stride +-1, or too short for a
// stride to matter) in memory order, else one by one from 0.0.
double sum_lane(Lane lane) noexcept {
    if (lane.length < 2 || lane.stride == 1) return sum_dense(lane.origin, lane.length);
    if (lane.stride == -1) return sum_dense(lane.origin - (lane.length - 1), lane.length);
    double s = 0.0;
    for (std::size_t i = 0; i < lane.length; ++i) s = s + lane[i];
    return s;
}

double sum_in_order(Lane lane) noexcept {
    double s = 0.0;
    for (std::size_t i = 0; i < lane.length; ++i) s = s + lane[i];
    return s;
}

// The axis along which neighbours are closest in memory; the later axis on a tie.
std::size_t innermost_axis(const ArrayView& x) noexcept {
    std::size_t best = 0;
    for (std::size_t d = 1; d < x.ndim(); ++d)
        if (std::abs(x.strides[d]) <= std::abs(x.strides[best])) best = d;
    return best;
}

// maxNum and minNum: a NaN operand is ignored, and of two equal values the
// bits are combined so that +0.0 wins a maximum and -0.0 a minimum in
// either order (equal non-zero values have equal bits).
struct MaxNum {
    double operator()(double m, double x) const noexcept {
        if (x > m) return x;
        if (x == m) return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & std::bit_cast<std::uint64_t>(m));
        return m;
    }
};
struct MinNum {
    double operator()(double m, double x) const noexcept {
        if (x < m) return x;
        if (x == m) return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | std::bit_cast<std::uint64_t>(m));
        return m;
    }
};

template <bool Max, class Op>
double extreme_all(const ArrayView& x, Op op) {
    std::ptrdiff_t lowest = 0;
    if (is_dense_block(x.shape, x.strides, lowest))
        return Max ? dense_max(x.origin + lowest, x.size()) : dense_min(x.origin + lowest, x.size());
    double m = Max ? -kInf : kInf;
    for_each_logical(x, [&](double v) { m = op(m, v); });
    return m;
}

// Per lane, a strict comparison from `start`: the first of equal values stays.
template <class Better>
F64Array extreme_along(const ArrayView& x, std::size_t axis, double start, Better better) {
    return reduce_lanes(x, axis, kSerialLanes, [&](Lane lane) {
        double r = start;
        for (std::size_t i = 0; i < lane.length; ++i)
            if (better(lane[i], r)) r = lane[i];
        return r;
    });
}

// lane(k, in) for every lane on the pool, its value placed at lane k.
template <class PerLane>
F64Array pooled_reduce(const ArrayView& x, std::size_t axis, const PerLane& per_lane) {
    F64Array out = F64Array::uninitialized(shape_without_axis(x.shape, axis));
    double* to = out.storage();
    for_each_lane(x, axis, pooled_lanes(x.shape[axis]), [&](std::size_t k, Lane lane) { to[k] = per_lane(k, lane); });
    return out;
}

void require_length(const ArrayView& x, std::size_t axis) {
    if (x.shape[axis] == 0) throw_value_error("Invalid axis");
}

template <class Take>
std::size_t position_scan(const ArrayView& x, const Take& take) {
    if (x.size() == 0) throw_value_error("Empty array");
    double best = 0.0;
    std::size_t best_at = 0, i = 0;
    for_each_logical(x, [&](double v) {
        if (i == 0 || take(best, v)) {
            best = v;
            best_at = i;
        }
        ++i;
    });
    return best_at;
}

template <class Better>
F64Array position_along(const ArrayView& x, std::size_t axis, double start, Better better) {
    if (x.shape[axis] == 0 && F64Array::size_of(shape_without_axis(x.shape, axis)) != 0)
        throw_value_error("Empty array");
    F64Array out = reduce_lanes(x, axis, kSerialLanes, [&](Lane lane) {
        double best = start;
        std::size_t at = 0;
        for (std::size_t j = 0; j < lane.length; ++j)
            if (better(lane[j], best)) {
                best = lane[j];
                at = j;
            }
        return static_cast<double>(at);
    });
    if (out.ndim() == 0) out.reshape_in_place(Shape{1});
    return out;
}

}  // namespace

double sum_all(const ArrayView& x) {
    // Without elements the lanes below are all empty, and there may be
    // 2**62 of them.
    if (x.size() == 0) return 0.0;
    std::ptrdiff_t lowest = 0;
    if (is_dense_block(x.shape, x.strides, lowest)) return sum_dense(x.origin + lowest, x.size());
    double total = 0.0;
    for_each_lane(x, x.ndim() - 1, kSerialLanes, [&](std::size_t, Lane lane) {
        total = total + (lane.stride == 1 || lane.length < 2 ? sum_dense(lane.origin, lane.length)
                                                              : sum_in_order(lane));
    });
    return total;
}

F64Array sum_along(const ArrayView& x, std::size_t axis) {
    if (axis == innermost_axis(x)) return reduce_lanes(x, axis, kSerialLanes, sum_lane);
    return reduce_lanes(x, axis, kSerialLanes, sum_in_order);
}

double mean_all(const ArrayView& x) {
    const std::size_t n = x.size();
    return n == 0 ? 0.0 : sum_all(x) / static_cast<double>(n);
}

F64Array mean_along(const ArrayView& x, std::size_t axis) {
    require_length(x, axis);
    F64Array out = sum_along(x, axis);
    const double n = static_cast<double>(x.shape[axis]);
    double* v = out.storage();
    for (std::size_t i = 0, count = out.size(); i < count; ++i) v[i] = v[i] / n;
    return out;
}

double variance_all(const ArrayView& x, bool root) {
    const std::size_t n = x.size();
    if (n == 0) return 0.0;
    const double m = sum_all(x) / static_cast<double>(n);
    std::ptrdiff_t lowest = 0;
    double s;
    if (is_dense_block(x.shape, x.strides, lowest)) {
        s = sum_squared_deviations(x.origin + lowest, n, m);
    } else {
        std::vector<double> flat;
        flat.reserve(n);
        for_each_logical(x, [&](double v) { flat.push_back(v); });
        s = sum_squared_deviations(flat.data(), n, m);
    }
    const double var = s / static_cast<double>(n);
    return root ? std::sqrt(var) : var;
}

F64Array variance_along(const ArrayView& x, std::size_t axis, bool root) {
    const F64Array means = mean_along(x, axis);
    const double* mean = means.storage();
    const double n = static_cast<double>(x.shape[axis]);
    return pooled_reduce(x, axis, [mean, n, root](std::size_t k, Lane lane) {
        double s = 0.0;
        for (std::size_t j = 0; j < lane.length; ++j) {
            const double d = lane[j] - mean[k];
            s = s + d * d;
        }
        return root ? std::sqrt(s / n) : s / n;
    });
}

double product_all(const ArrayView& x) {
    double p = 1.0;
    for_each_logical(x, [&](double v) { p = p * v; });
    return p;
}

F64Array product_along(const ArrayView& x, std::size_t axis) {
    return pooled_reduce(x, axis, [](std::size_t, Lane lane) {
        double p = 1.0;
        for (std::size_t j = 0; j < lane.length; ++j) p = p * lane[j];
        return p;
    });
}

double max_all(const ArrayView& x) { return extreme_all<true>(x, MaxNum{}); }
double min_all(const ArrayView& x) { return extreme_all<false>(x, MinNum{}); }

F64Array max_along(const ArrayView& x, std::size_t axis) {
    return extreme_along(x, axis, -kInf, [](double v, double r) { return v > r; });
}
F64Array min_along(const ArrayView& x, std::size_t axis) {
    return extreme_along(x, axis, kInf, [](double v, double r) { return v < r; });
}

double peak_to_peak_all(const ArrayView& x) {
    double mn = kInf, mx = -kInf;
    for_each_logical(x, [&](double v) {
        mn = MinNum{}(mn, v);
        mx = MaxNum{}(mx, v);
    });
    return mx - mn;
}

F64Array peak_to_peak_along(const ArrayView& x, std::size_t axis) {
    F64Array out = min_along(x, axis);
    const F64Array maxs = max_along(x, axis);
    double* v = out.storage();
    const double* mx = maxs.storage();
    for (std::size_t i = 0, n = out.size(); i < n; ++i) v[i] = mx[i] - v[i];
    return out;
}

std::size_t argmax_flat(const ArrayView& x) {
    if (x.size() != 0 && is_row_major(x.shape, x.strides)) return dense_argmax(x.origin, x.size());
    // A NaN best is kept: without that the next element would replace it
    // and the answer would name neither the NaN nor the maximum.
    return position_scan(x, [](double best, double v) { return !(best > v) && !std::isnan(best); });
}

std::size_t argmin_flat(const ArrayView& x) {
    if (x.size() != 0 && is_row_major(x.shape, x.strides)) return dense_argmin(x.origin, x.size());
    return position_scan(x, [](double best, double v) { return (best > v || std::isnan(v)) && !std::isnan(best); });
}

F64Array argmax_along(const ArrayView& x, std::size_t axis) {
    return position_along(x, axis, -kInf, [](double v, double best) { return v > best; });
}
F64Array argmin_along(const ArrayView& x, std::size_t axis) {
    return position_along(x, axis, kInf, [](double v, double best) { return v < best; });
}

}  // namespace th::stats
