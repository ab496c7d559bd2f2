// Cutting slabs out of arrays and putting slabs in: the cores of split_rs,
// delete_rs and insert_rs. Runs of neighbouring slabs are copied as one
// window, so the copies are block copies wherever the layout allows.
#include <algorithm>
#include <cstring>

#include "manipulation/manipulation_kernels.h"

namespace th::manip {
namespace {

// Slabs are removed or added by walking the positions once and copying the untouched runs between
// them. The axis versions copy strided windows through copy_slabs, while the flat versions copy
// plain runs of values in logical order. A cursor into the input and one into the result advance
// together, and a last copy after each loop moves the tail. The walk subtracts unsigned positions,
// so callers must sort them first, and make them distinct except for insert_flat.
Shape with_length(const Shape& shape, std::size_t axis, std::size_t length) {
    Shape out = shape;
    out[axis] = length;
    return out;
}

// memcpy of a count that may be 0 (when the pointers may be null).
void copy_values(double* dest, const double* source, std::size_t count) {
    if (count) std::memcpy(dest, source, count * sizeof(double));
}

// Copies input slabs [begin, begin + count) to result slabs from `at` on.
void copy_slabs(F64Array& out, std::size_t axis, std::size_t at, const ArrayView& source, std::size_t begin,
                std::size_t count) {
    // Neighbouring positions leave empty runs: deleting slabs 2 and 3 asks for 0 slabs between
    // them.
    if (count == 0) return;
    double* dest = out.origin() + static_cast<std::ptrdiff_t>(at) * out.strides()[axis];
    copy_view_into(dest, out.strides(), axis_range(source, axis, begin, count));
}

}  // namespace

// Needs begin <= end, since the unsigned difference would wrap; equal bounds give an empty piece.
F64Array slab_range(const F64Array& a, std::size_t axis, std::size_t begin, std::size_t end) {
    return row_major_copy(axis_range(a.view(), axis, begin, end - begin));
}

F64Array delete_slabs(const F64Array& a, std::size_t axis, const std::vector<std::size_t>& positions) {
    const std::size_t n = a.shape()[axis];
    // Distinct positions below n keep this subtraction from wrapping.
    F64Array out = F64Array::uninitialized(with_length(a.shape(), axis, n - positions.size()));
    if (out.size() == 0) return out;
    const ArrayView source = a.view();
    // `kept` counts result slabs written and `next` is the first input slab not yet handled. With
    // n = 5 and positions {1, 3}, slabs 0, 2 and 4 land at 0, 1 and 2, the last by the tail copy.
    std::size_t kept = 0, next = 0;
    for (std::size_t p : positions) {
        copy_slabs(out, axis, kept, source, next, p - next);
        kept += p - next;
        next = p + 1;
    }
    copy_slabs(out, axis, kept, source, next, n - next);
    return out;
}

F64Array delete_flat(const F64Array& a, const std::vector<std::size_t>& positions) {
    const std::size_t n = a.size();
    F64Array out = F64Array::uninitialized(Shape{n - positions.size()});
    if (out.size() == 0) return out;
    // Must outlive `src`, which may point into the copy it owns.
    LogicalValues values(a);
    const double* src = values.data();
    double* dst = out.storage();
    std::size_t next = 0;
    for (std::size_t p : positions) {
        copy_values(dst, src + next, p - next);
        dst += p - next;
        next = p + 1;
    }
    copy_values(dst, src + next, n - next);
    return out;
}

F64Array insert_slabs(const F64Array& a, std::size_t axis, const std::vector<std::size_t>& positions,
                      const std::vector<double>& values) {
    const std::size_t n = a.shape()[axis];
    std::size_t length;
    if (!checked_add(n, positions.size(), length)) throw ShapeError(ShapeErrorKind::Overflow);
    F64Array out = F64Array::uninitialized(with_length(a.shape(), axis, length));
    // Leaving here also protects the fill loop, which reads `values[0]` and so needs at least one
    // value.
    if (out.size() == 0) return out;
    // The fill slab of every outer block, cycled from `values`.
    F64Array fill = F64Array::uninitialized(with_length(a.shape(), axis, 1));
    double* f = fill.storage();
    // With shape {2, 3}, axis 0 and values {7, 8}, the slab holds 7, 8, 7. Every position receives
    // this same slab; the cycle does not carry on from one to the next.
    for (std::size_t j = 0, v = 0; j < fill.size(); ++j, v = v + 1 == values.size() ? 0 : v + 1) f[j] = values[v];

    const ArrayView source = a.view();
    const ArrayView fill_view = fill.view();
    // Positions here count result slabs, unlike in insert_flat. With n = 3 and positions {0, 2},
    // the result is fill, slab 0, fill, slab 1, slab 2.
    std::size_t next = 0, at = 0;
    for (std::size_t p : positions) {
        copy_slabs(out, axis, at, source, next, p - at);
        next += p - at;
        copy_slabs(out, axis, p, fill_view, 0, 1);
        at = p + 1;
    }
    copy_slabs(out, axis, at, source, next, n - next);
    return out;
}

F64Array insert_flat(const F64Array& a, const std::vector<std::size_t>& positions, const std::vector<double>& values) {
    const std::size_t n = a.size();
    std::size_t added, total;
    // Both steps are checked before allocating, as a wrapped total would give a block too small
    // for the copies.
    if (!checked_mul(positions.size(), values.size(), added) || !checked_add(n, added, total))
        throw ShapeError(ShapeErrorKind::Overflow);
    F64Array out = F64Array::uninitialized(Shape{total});
    if (total == 0) return out;
    LogicalValues source(a);
    const double* src = source.data();
    double* dst = out.storage();
    std::size_t next = 0;
    for (std::size_t p : positions) {
        copy_values(dst, src + next, p - next);
        dst += p - next;
        // No input value is dropped, so `next` stops at p rather than p + 1, and a repeated
        // position inserts again. Inserting {7, 8} at {1, 1} into 10, 20 gives 10, 7, 8, 7, 8, 20.
        next = p;
        copy_values(dst, values.data(), values.size());
        dst += values.size();
    }
    copy_values(dst, src + next, n - next);
    return out;
}

}  // namespace th::manip
