/*
 * Differences along an axis are built by repeated passes, each writing a new, shorter array that
 * replaces the one before. The gradient and the trapezoidal sum instead make a single pass over a
 * flat vector.
 */
#include "statistics/difference_kernels.h"

#include "core/axis.h"
#include "core/errors.h"

namespace th::stats {

F64Array difference(const ArrayView& a, std::int64_t n, std::size_t axis) {
    F64Array work = F64Array::from_view(a);
    for (std::int64_t pass = 0; pass < n; ++pass) {
        const Shape& shape = work.shape();
        const std::size_t length = shape[axis];
        // Tested on every pass, before the length is reduced: an axis of 4 allows three passes,
        // and the fourth throws.
        if (length < 2) throw_value_error("Cannot compute diff: axis has less than 2 elements");
        const AxisSplit split = split_at_axis(shape, axis);
        // Without elements the blocks may still number 2**62, all empty.
        const std::size_t outer = work.size() != 0 ? split.outer : 0;
        Shape shorter = shape;
        shorter[axis] = length - 1;
        F64Array next = F64Array::uninitialized(shorter);
        const double* v = work.storage();
        double* to = next.storage();
        for (std::size_t o = 0; o < outer; ++o)
            for (std::size_t p = 0; p + 1 < length; ++p)
                for (std::size_t i = 0; i < split.inner; ++i)
                    *to++ = v[(o * length + p + 1) * split.inner + i] - v[(o * length + p) * split.inner + i];
        // `shape` and `v` refer to the array replaced here, so each pass must take them afresh.
        work = std::move(next);
    }
    return work;
}

F64Array gradient(const std::vector<double>& v) {
    const std::size_t c = v.size();
    if (c == 0) throw_value_error("Empty array");
    if (c == 1) return F64Array::scalar(0.0);
    F64Array out = F64Array::uninitialized(Shape{c});
    double* g = out.storage();
    g[0] = v[1] - v[0];
    // The values 1, 4, 9 give 3, 4, 5. With two values this loop is skipped and both ends get the
    // same difference.
    for (std::size_t i = 1; i + 1 < c; ++i) g[i] = (v[i + 1] - v[i - 1]) * 0.5;
    g[c - 1] = v[c - 1] - v[c - 2];
    return out;
}

double trapezoid(const std::vector<double>& v, double dx) noexcept {
    double total = 0.0;
    // Starting at 1 leaves 0.0 for fewer than two values; 1, 2, 3 with dx 1 gives 1.5 + 2.5 = 4.
    for (std::size_t i = 1; i < v.size(); ++i) total = total + ((v[i - 1] + v[i]) * 0.5) * dx;
    return total;
}

}  // namespace th::stats
