#include "creation/creation_kernels.h"

#include <algorithm>
#include <cmath>

#include "core/axis.h"
#include "core/numeric.h"

namespace th::creation {
namespace {

const char kNoSamples[] = "Number of samples must be positive";

// The i-th value of an evenly stepped sequence: the product rounded, then
// the sum rounded (never a running sum, never a fused multiply-add).
inline double stepped(double start, double step, std::size_t i) {
    double offset = step * static_cast<double>(i);
    return start + offset;
}

F64Array vector_1d(std::size_t n) { return F64Array::uninitialized(Shape{n}); }

}  // namespace

F64Array eye_matrix(std::uint64_t n, std::uint64_t m, std::int32_t k) {
    F64Array out = F64Array::zeros(Shape{n, m});
    double* p = out.storage();
    // Walk only the diagonal's cells: a tall n with m = 0 must not loop n times.
    std::uint64_t row = k >= 0 ? 0 : static_cast<std::uint64_t>(-static_cast<std::int64_t>(k));
    std::uint64_t col = k >= 0 ? static_cast<std::uint64_t>(k) : 0;
    for (; row < n && col < m; ++row, ++col) p[row * m + col] = 1.0;
    return out;
}

F64Array arange_values(double start, double stop, double step) {
    if (step == 0.0) throw_value_error("Step cannot be zero");
    const bool rising = step > 0.0;
    double quotient = rising ? (stop - start) / step : (start - stop) / (-step);
    std::uint64_t estimate = saturating_ceil_u64(quotient);
    // An infinite or huge estimate is refused here, before any value is made.
    checked_element_count(Shape{static_cast<std::size_t>(estimate)});
    auto before_stop = [&](std::size_t i) {
        double x = stepped(start, step, i);
        return rising ? x < stop : x > stop;  // a NaN value stops both
    };
    // The values are monotonic in i, so the ones before `stop` are a prefix
    // of the estimate: the rounding surplus is found by bisection.
    std::size_t lo = 0, hi = static_cast<std::size_t>(estimate);
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (before_stop(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    F64Array out = vector_1d(lo);
    double* p = out.storage();
    for (std::size_t i = 0; i < lo; ++i) p[i] = stepped(start, step, i);
    return out;
}

F64Array linspace_core(std::uint64_t num, bool endpoint, double start, double stop) {
    if (num == 0) throw_value_error(kNoSamples);
    if (num == 1) return F64Array::filled(Shape{1}, start);
    F64Array out = vector_1d(num);
    const double divisions = static_cast<double>(endpoint ? num - 1 : num);
    const double step = (stop - start) / divisions;
    double* p = out.storage();
    for (std::size_t i = 0; i < num; ++i) p[i] = stepped(start, step, i);
    return out;
}

F64Array logspace_values(double start, double stop, std::uint64_t num, double base) {
    F64Array out = linspace_core(num, true, start, stop);
    double* p = out.storage();
    for (std::size_t i = 0; i < out.storage_size(); ++i) p[i] = std::pow(base, p[i]);
    return out;
}

F64Array geomspace_values(double start, double stop, std::uint64_t num) {
    if (num == 0) throw_value_error(kNoSamples);
    if (num == 1) return F64Array::filled(Shape{1}, start);
    F64Array out = vector_1d(num);
    const double log_start = std::log(start);
    const double step = (std::log(stop) - log_start) / static_cast<double>(num - 1);
    double* p = out.storage();
    for (std::size_t i = 0; i < num; ++i) p[i] = std::exp(stepped(log_start, step, i));
    return out;
}

std::vector<F64Array> meshgrid_axes(const std::vector<F64Array>& inputs, bool ij) {
    const std::size_t k = inputs.size();
    Shape shape;
    for (const F64Array& x : inputs) shape.push_back(x.size());
    const bool swapped = !ij && k >= 2;
    if (swapped) std::swap(shape[0], shape[1]);
    const std::size_t total = checked_element_count(shape);

    std::vector<F64Array> outputs;
    outputs.reserve(k);
    for (std::size_t j = 0; j < k; ++j) {
        const F64Array& x = inputs[j];
        // Each input is spread without moving its elements, which needs them
        // to lie in increasing order in memory.
        if (x.size() > 1 && x.strides()[0] != 1) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
        std::size_t axis = swapped && j < 2 ? 1 - j : j;
        const AxisSplit split = split_at_axis(shape, axis);
        F64Array out = F64Array::uninitialized(shape);
        double* dst = out.storage();
        const double* src = x.origin();
        if (total) {
            for (std::size_t o = 0; o < split.outer; ++o)
                for (std::size_t i = 0; i < split.length; ++i, dst += split.inner)
                    std::fill(dst, dst + split.inner, src[i]);
        }
        outputs.push_back(std::move(out));
    }
    return outputs;
}

}  // namespace th::creation
