// The cores of the shape members: transpose, flatten, reshape, squeeze,
// repeat and the cyclic resize.
#include <algorithm>
#include <cstring>

#include "manipulation/manipulation_core.h"

namespace th::manip {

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
    F64Array out = a.copy();
    out.reshape_in_place(std::move(shape));
    return out;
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
    const double* src = values.data();
    double* dst = out.storage();
    if (!axis) {
        const std::size_t n = a.size();
        for (std::size_t i = 0; i < n; ++i, dst += r) std::fill(dst, dst + r, src[i]);
        return out;
    }
    // The whole run of an outer block is repeated, not each slab.
    const Slabs s = slabs_of(a.shape(), *axis);
    const std::size_t run = s.length * s.inner;
    for (std::size_t o = 0; o < s.outer; ++o, src += run)
        for (std::size_t k = 0; k < r; ++k, dst += run) std::memcpy(dst, src, run * sizeof(double));
    return out;
}

F64Array cyclic_resize(const F64Array& a, Shape shape) {
    const std::size_t m = checked_element_count(shape);
    const std::size_t n = a.size();
    if (n == 0 && m > 0) throw ShapeError(ShapeErrorKind::OutOfBounds);
    F64Array out = F64Array::uninitialized(std::move(shape));
    if (m == 0) return out;
    double* dst = out.storage();
    std::size_t filled = std::min(n, m);
    {
        LogicalValues values(a);
        std::memcpy(dst, values.data(), filled * sizeof(double));
    }
    // Doubling keeps `filled` a multiple of n until the last copy, so every
    // copy continues the cycle where it stands.
    while (filled < m) {
        std::size_t chunk = std::min(filled, m - filled);
        std::memcpy(dst + filled, dst, chunk * sizeof(double));
        filled += chunk;
    }
    return out;
}

}  // namespace th::manip
