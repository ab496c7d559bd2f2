// Walking, copying and joining pieces of arrays: the pieces every
// manipulation core is built from.
#include <algorithm>
#include <cstring>

#include "lib/nd_walk.h"
#include "manipulation/manipulation_core.h"

namespace th::manip {

// Splits the shape around the axis, which must be less than the rank. For {2, 3, 4} and axis 1,
// outer takes in the 2, length is 3 and inner takes in the 4; repeat_data then copies runs of
// length * inner.
Slabs slabs_of(const Shape& shape, std::size_t axis) {
    Slabs s;
    for (std::size_t d = 0; d < axis; ++d) s.outer *= shape[d];
    s.length = shape[axis];
    for (std::size_t d = axis + 1; d < shape.size(); ++d) s.inner *= shape[d];
    return s;
}

LogicalValues::LogicalValues(const F64Array& array) {
    if (array.is_row_major()) {
        data_ = array.origin();
    } else {
        owned_ = array.to_vector();
        data_ = owned_.data();
    }
}

namespace {

// Square tiles of a transposing copy: both sides of a tile stay in the
// first-level cache, so neither the reads nor the writes stride through
// memory a line per element.
constexpr std::size_t kTransposeTile = 16;

// dest[i·dest_row + j] = source[i + j·source_col] for i < rows, j < cols.
void copy_transposed(double* dest, std::ptrdiff_t dest_row, const double* source, std::ptrdiff_t source_col,
                     std::size_t rows, std::size_t cols) {
    // Tiles at the edges are cut short by std::min: 40 rows are taken as 0 to 16, 16 to 32 and 32
    // to 40.
    for (std::size_t i0 = 0; i0 < rows; i0 += kTransposeTile) {
        const std::size_t i1 = std::min(rows, i0 + kTransposeTile);
        for (std::size_t j0 = 0; j0 < cols; j0 += kTransposeTile) {
            const std::size_t j1 = std::min(cols, j0 + kTransposeTile);
            for (std::size_t i = i0; i < i1; ++i) {
                double* d = dest + static_cast<std::ptrdiff_t>(i) * dest_row;
                const double* s = source + i;
                // Writes run along consecutive elements while reads jump by source_col, at most 16
                // jumps before the next row of the tile reuses the same columns.
                for (std::size_t j = j0; j < j1; ++j) d[j] = s[static_cast<std::ptrdiff_t>(j) * source_col];
            }
        }
    }
}

}  // namespace

// The destination takes its lengths from the source, so dest_strides must have the source's rank
// and dest must have room for every element. The two memories must not overlap, because contiguous
// runs go through memcpy.
void copy_view_into(double* dest, const Strides& dest_strides, const ArrayView& source) {
    // In the plan, strides[0] belongs to the destination and strides[1] to the source. A 20 by 30
    // copy with destination strides {30, 1} and source strides {1, 20} meets the tile test below,
    // with dest_row 30 and source_col 20.
    const WalkPlan<2> plan = plan_walk<2>(source.shape, {&dest_strides, &source.strides});
    const std::size_t nd = plan.shape.size();
    // A transposed pair of axes (rows contiguous in the destination, columns
    // in the source) is copied by tiles.
    if (nd == 2 && plan.strides[0][1] == 1 && plan.strides[1][0] == 1 && plan.shape[0] >= kTransposeTile &&
        plan.shape[1] >= kTransposeTile) {
        copy_transposed(dest, plan.strides[0][0], source.origin, plan.strides[1][1], plan.shape[0], plan.shape[1]);
        return;
    }
    // The walk carries both pointers in one array of double*, hence writable on the source; the
    // callback only reads through p[1].
    walk_range<2>(plan, {dest, writable(source.origin)}, 0, F64Array::size_of(source.shape),
                  [](std::array<double*, 2> p, std::array<std::ptrdiff_t, 2> s, std::size_t count) {
                      if (s[0] == 1 && s[1] == 1) {
                          std::memcpy(p[0], p[1], count * sizeof(double));
                          return;
                      }
                      for (std::size_t i = 0; i < count; ++i)
                          p[0][static_cast<std::ptrdiff_t>(i) * s[0]] = p[1][static_cast<std::ptrdiff_t>(i) * s[1]];
                  });
}

F64Array row_major_copy(const ArrayView& view) {
    F64Array out = F64Array::uninitialized(view.shape);
    // The storage starts uninitialized, so the copy has to cover the whole shape; an empty result
    // has nothing to fill.
    if (out.size()) copy_view_into(out.storage(), out.strides(), view);
    return out;
}

ArrayView axis_range(const ArrayView& view, std::size_t axis, std::size_t begin, std::size_t count) {
    ArrayView out = view;
    // The origin moves only for a non-empty range: with count zero, begin may sit at the end of
    // the axis, where no element exists.
    if (count) out.origin += static_cast<std::ptrdiff_t>(begin) * view.strides[axis];
    out.shape[axis] = count;
    return out;
}

F64Array join_views(const std::vector<ArrayView>& parts, std::size_t axis) {
    const ArrayView& first = parts.front();
    const std::size_t nd = first.ndim();
    // Must precede the loop, which indexes shape[axis] without a check of its own.
    if (axis >= nd) throw ShapeError(ShapeErrorKind::OutOfBounds);
    Shape shape = first.shape;
    std::size_t total = 0;
    for (const ArrayView& part : parts) {
        if (part.ndim() != nd) throw ShapeError(ShapeErrorKind::IncompatibleShape);
        for (std::size_t d = 0; d < nd; ++d)
            if (d != axis && part.shape[d] != shape[d]) throw ShapeError(ShapeErrorKind::IncompatibleShape);
        if (!checked_add(total, part.shape[axis], total)) throw ShapeError(ShapeErrorKind::Overflow);
    }
    shape[axis] = total;
    // The sum along the axis is already checked, but its product with the other lengths can still
    // overflow.
    checked_element_count(shape);

    // Memory order: innermost axis first.
    SmallVec<std::size_t> order;
    // The joined axis goes last in the order and so varies slowest, which keeps each part in one
    // block. Joining {2, 3} and {2, 2} on axis 1 gives shape {2, 5} with strides {1, 2}, and the
    // parts start at elements 0 and 6.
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
        // Zero lengths are stepped over as ones to keep the remaining strides non-zero.
        step *= static_cast<std::ptrdiff_t>(shape[d] ? shape[d] : 1);
    }
    F64Array out = F64Array::uninitialized_like(ArrayView{nullptr, shape, strides});
    if (out.size() == 0) return out;
    const std::ptrdiff_t axis_stride = out.strides()[axis];
    std::size_t position = 0;
    for (const ArrayView& part : parts) {
        // Position counts the indices already filled along the axis, so a part of length zero
        // leaves the next start unchanged.
        copy_view_into(out.origin() + static_cast<std::ptrdiff_t>(position) * axis_stride, out.strides(), part);
        position += part.shape[axis];
    }
    return out;
}

}  // namespace th::manip
