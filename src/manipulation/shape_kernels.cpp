// The cores of the shape members: transpose, flatten, reshape, squeeze,
// repeat and the cyclic resize.
#include <algorithm>
#include <cstring>

#include "core/axis.h"
#include "manipulation/manipulation_kernels.h"

namespace th::manip {
namespace {

// Fills `out` with r copies of each run of `run` source elements in turn,
// out[(o·r + k)·run + x] = src[o·run + x], in one pass; the last block may be
// cut short by the end of `out` (the cyclic resize asks for that).
void write_repeated_runs(F64Array& out, const double* src, std::size_t run, std::size_t r) {
    double* dst = out.storage();
    const std::size_t n = out.size();
    if (run == 1) {
        // Each element r times: a library copy call per element would cost
        // more than the stores themselves. Doubling, the common case, is one
        // vectorised loop.
        const std::size_t whole = n / r;
        if (r == 2) {
            for (std::size_t i = 0; i < whole; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
        } else {
            for (std::size_t i = 0; i < whole; ++i) std::fill_n(dst + i * r, r, src[i]);
        }
        if (whole * r < n) std::fill(dst + whole * r, dst + n, src[whole]);  // a block cut short
        return;
    }
    std::size_t p = 0;
    for (const double* block = src; p < n; block += run) {
        for (std::size_t k = 0; k < r && p < n; ++k) {
            const std::size_t m = std::min(run, n - p);
            std::memcpy(dst + p, block, m * sizeof(double));
            p += m;
        }
    }
}

}  // namespace

F64Array transpose_data(const F64Array& a) {
    if (a.ndim() < 2) return a.copy();
    ArrayView v = a.view();
    std::reverse(v.shape.begin(), v.shape.end());
    std::reverse(v.strides.begin(), v.strides.end());
    return F64Array::copy_of_view(v);
}

F64Array flatten_data(const F64Array& a) {
    F64Array out = row_major_copy(a.view());
    out.reshape_in_place(Shape{out.size()});
    return out;
}

F64Array reshape_data(const F64Array& a, Shape shape) {
    // Checked before the copy: the memory is reinterpreted, never reordered.
    if (!a.is_row_major()) throw ShapeError(ShapeErrorKind::IncompatibleLayout);
    if (checked_element_count(shape) != a.size()) throw ShapeError(ShapeErrorKind::IncompatibleShape);
    // Row-major, the elements are one block in order from the origin.
    return F64Array::from_values(std::move(shape), a.origin(), a.size());
}

F64Array squeeze_data(const F64Array& a) {
    Shape kept;
    for (std::size_t d : a.shape())
        if (d != 1) kept.push_back(d);
    return reshape_data(a, std::move(kept));
}

F64Array repeat_data(const F64Array& a, std::uint64_t repeats, std::optional<std::size_t> axis) {
    const std::size_t r = static_cast<std::size_t>(repeats);
    Shape shape;
    if (axis) {
        shape = a.shape();
        if (!checked_mul(shape[*axis], r, shape[*axis])) throw ShapeError(ShapeErrorKind::Overflow);
    } else {
        std::size_t total;
        if (!checked_mul(a.size(), r, total)) throw ShapeError(ShapeErrorKind::Overflow);
        shape = Shape{total};
    }
    F64Array out = F64Array::uninitialized(std::move(shape));
    if (out.size() == 0) return out;
    LogicalValues values(a);
    // Along an axis the whole run of an outer block is repeated, not each
    // slab; without one each element is a run of its own.
    const std::size_t run = axis ? split_at_axis(a.shape(), *axis).block() : 1;
    write_repeated_runs(out, values.data(), run, r);
    return out;
}

F64Array cyclic_resize(const F64Array& a, Shape shape) {
    const std::size_t m = checked_element_count(shape);
    const std::size_t n = a.size();
    if (n == 0 && m > 0) throw ShapeError(ShapeErrorKind::OutOfBounds);
    F64Array out = F64Array::uninitialized(std::move(shape));
    if (m == 0) return out;
    // The cycle is the values repeated as one run, as often as it takes to
    // cover the result (the last copy cut short): n·r < m + n, no overflow.
    LogicalValues values(a);
    write_repeated_runs(out, values.data(), n, (m + n - 1) / n);
    return out;
}

}  // namespace th::manip
