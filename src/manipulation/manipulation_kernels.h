// The array operations of the shape members and the manipulation group,
// on plain arrays: no Python object is involved. Values are always taken in
// logical row-major order, whatever the memory order of the input; the
// memory order of each result is stated beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/f64array.h"
#include "core/view_copy.h"

namespace th::manip {

// ------------------------------------------------------------ shared pieces

// The values of an array in logical row-major order: the array's own memory
// when it is row-major, else one gathered copy.
class LogicalValues {
public:
    explicit LogicalValues(const F64Array& array);
    const double* data() const noexcept { return data_; }

private:
    const double* data_;
    std::optional<F64Array> owned_;
};

// A row-major copy of whatever the view shows (F64Array::from_view).
F64Array row_major_copy(const ArrayView& view);

// `view` restricted to positions [begin, begin + count) along `axis`.
ArrayView axis_range(const ArrayView& view, std::size_t axis, std::size_t begin, std::size_t count);

// The strides of a dense result of `shape` joined along `axis`: that axis
// outermost in memory and the others row-major among themselves, except
// that joining along the last axis gives column-major memory.
Strides joined_strides(const Shape& shape, std::size_t axis);

// The arrays laid end to end along `axis`, in list order. The joining axis
// is outermost in memory and the others row-major among themselves, except
// that joining along the last axis gives column-major memory.
// ShapeError OutOfBounds (axis), IncompatibleShape (any other mismatch).
F64Array join_views(const std::vector<ArrayView>& parts, std::size_t axis);

// ------------------------------------------------------------ shape members

// Axes reversed; the block is copied as it lies (column-major for a
// row-major input) where it is dense.
F64Array transpose_data(const F64Array& a);
// Row-major 1-D values.
F64Array flatten_data(const F64Array& a);
// The array's memory reinterpreted under `shape` (same element count);
// ShapeError IncompatibleLayout unless it is row-major.
F64Array reshape_data(const F64Array& a, Shape shape);
// Axes of length 1 dropped, as reshape_data.
F64Array squeeze_data(const F64Array& a);
// Each value `repeats` times in a row (no axis), or each run of an axis
// block `repeats` times in a row. Row-major.
F64Array repeat_data(const F64Array& a, std::uint64_t repeats, std::optional<std::size_t> axis);
// The values cut short or repeated cyclically up to the size of `shape`;
// ShapeError OutOfBounds for no values and a shape with elements. Row-major.
F64Array cyclic_resize(const F64Array& a, Shape shape);

// ------------------------------------------------------------ reorientation

// Reversed along `axis`, or along every axis. Row-major.
F64Array flip_data(const F64Array& a, std::optional<std::size_t> axis);
// Rolled by `shift` along `axis` (a valid axis). Row-major.
F64Array roll_data(const F64Array& a, std::size_t axis, std::int64_t shift);
// Repeated along the leading axes; ShapeError IncompatibleLayout when the
// shape must be padded and the data are not row-major.
F64Array tile_data(const F64Array& a, const std::vector<std::uint64_t>& reps);
// `k` counter-clockwise quarter turns in the plane of axes 0 and 1.
F64Array rot90_data(const F64Array& a, std::int64_t k);
// Two (valid) axes exchanged without moving elements where the block is dense.
F64Array swap_axes_data(const F64Array& a, std::size_t axis1, std::size_t axis2);
// A new axis of length 1 at `position` (0 … ndim); row-major data only.
F64Array expand_dims_data(const F64Array& a, std::size_t position);
// Broadcast to `target`; false when the shapes do not fit.
bool broadcast_data(const F64Array& a, const Shape& target, F64Array& out);
// The values with the first index fastest, as a 1-D array.
F64Array column_major_values(const F64Array& a);

// ------------------------------------------------------------ pieces

// Slabs [begin, end) along `axis` as a row-major array.
F64Array slab_range(const F64Array& a, std::size_t axis, std::size_t begin, std::size_t end);
// Without the slabs at the sorted, distinct positions (all below the axis length).
F64Array delete_slabs(const F64Array& a, std::size_t axis, const std::vector<std::size_t>& positions);
// Without the values at the sorted, distinct flat positions; 1-D.
F64Array delete_flat(const F64Array& a, const std::vector<std::size_t>& positions);
// The fill slab (outer × inner values cycled from `values`, not empty) placed
// at each of the sorted, distinct result positions along `axis`.
F64Array insert_slabs(const F64Array& a, std::size_t axis, const std::vector<std::size_t>& positions,
                      const std::vector<double>& values);
// All of `values` inserted before each of the ascending flat positions; 1-D.
F64Array insert_flat(const F64Array& a, const std::vector<std::size_t>& positions, const std::vector<double>& values);

}  // namespace th::manip
