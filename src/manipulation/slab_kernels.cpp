// Walking, copying and joining pieces of arrays: the pieces every
// manipulation core is built from.

#include "core/axis.h"
#include "core/nd_walk.h"
#include "manipulation/manipulation_kernels.h"

namespace th::manip {

// A row-major array is borrowed: data_ points into its own memory, so the array must outlive this
// object. Another layout is copied into owned_ first, and data_ points at that copy.
LogicalValues::LogicalValues(const F64Array& array) {
    if (array.is_row_major()) {
        data_ = array.origin();
    } else {
        owned_ = F64Array::from_view(array.view());
        data_ = owned_->origin();
    }
}

F64Array row_major_copy(const ArrayView& view) { return F64Array::from_view(view); }

ArrayView axis_range(const ArrayView& view, std::size_t axis, std::size_t begin, std::size_t count) {
    ArrayView out = view;
    // An empty range leaves the origin alone, since begin may then equal the axis length and the
    // step would lead past the last element.
    if (count) out.origin += static_cast<std::ptrdiff_t>(begin) * view.strides[axis];
    out.shape[axis] = count;
    return out;
}

// Puts the joined axis outermost in memory, so that each part fills one unbroken block. Shape {2,
// 3, 4} joined on axis 1 takes the order 2, 0, 1 and gets strides {4, 8, 1}.
Strides joined_strides(const Shape& shape, std::size_t axis) {
    const std::size_t nd = shape.size();
    // Memory order: innermost axis first.
    SmallVec<std::size_t> order;
    if (axis + 1 == nd) {
        for (std::size_t d = 0; d < nd; ++d) order.push_back(d);
    } else {
        for (std::size_t d = nd; d-- > 0;)
            if (d != axis) order.push_back(d);
        order.push_back(axis);
    }
    Strides strides(nd, 0);
    std::ptrdiff_t step = 1;
    for (std::size_t d : order) {
        strides[d] = step;
        // A zero length counts as one, otherwise every later stride would be zero.
        step *= static_cast<std::ptrdiff_t>(shape[d] ? shape[d] : 1);
    }
    return strides;
}

// Needs at least one part, because the first sets the rank and the lengths the others must match
// off the joined axis.
F64Array join_views(const std::vector<ArrayView>& parts, std::size_t axis) {
    const ArrayView& first = parts.front();
    const std::size_t nd = first.ndim();
    resolve_unsigned_axis(axis, nd, AxisWording::ShapeError);
    Shape shape = first.shape;
    std::size_t total = 0;
    for (const ArrayView& part : parts) {
        if (part.ndim() != nd) throw ShapeError(ShapeErrorKind::IncompatibleShape);
        for (std::size_t d = 0; d < nd; ++d)
            if (d != axis && part.shape[d] != shape[d]) throw ShapeError(ShapeErrorKind::IncompatibleShape);
        if (!checked_add(total, part.shape[axis], total)) throw ShapeError(ShapeErrorKind::Overflow);
    }
    shape[axis] = total;
    checked_element_count(shape);
    F64Array out = F64Array::uninitialized_like(ArrayView{nullptr, shape, joined_strides(shape, axis)});
    if (out.size() == 0) return out;
    const std::ptrdiff_t axis_stride = out.strides()[axis];
    std::size_t position = 0;
    for (const ArrayView& part : parts) {
        copy_view_into(out.origin() + static_cast<std::ptrdiff_t>(position) * axis_stride, out.strides(), part);
        position += part.shape[axis];
    }
    return out;
}

}  // namespace th::manip
