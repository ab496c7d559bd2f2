// Axis arguments: which axis a number names, and the words used when it
// names none. Every function that takes an axis resolves it here, so one
// number means one axis everywhere; the functions differ only in the text
// of their failure, which each keeps exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/small_vec.h"

namespace th {

// How an axis that names no axis is reported.
enum class AxisWording : unsigned char {
    Plain,     // ValueError "Axis out of bounds"
    Numbered,  // ValueError "axis <the number given> out of bounds"
    ShapeError,  // ShapeError OutOfBounds
    Lowercase,   // ValueError "axis out of bounds"
};

// The axis a signed number names among `count` axes, counted from the end
// once when negative; nothing when it names none.
std::optional<std::size_t> normalize_axis(std::int64_t axis, std::size_t count) noexcept;

// The same, failing in the given words.
std::size_t resolve_axis(std::int64_t axis, std::size_t count, AxisWording wording);

// An unsigned axis, never counted from the end.
std::size_t resolve_unsigned_axis(std::uint64_t axis, std::size_t count, AxisWording wording);

// Two unsigned axes of one array of `ndim` axes: ValueError "axis out of
// bounds: arr.ndim=<ndim>, axis1=<axis1>, axis2=<axis2>" unless both name one.
void check_axis_pair(std::uint64_t axis1, std::uint64_t axis2, std::size_t ndim);

// The row-major elements of a shape cut at one axis: `outer` blocks (the
// axes before it), each of `length` slabs (the axis) of `inner` consecutive
// elements (the axes after it). A lane is the `length` elements one step of
// `inner` apart that share every other index. Every walk along an axis of a
// row-major array takes its bounds from here.
struct AxisSplit {
    std::size_t outer = 1;
    std::size_t length = 1;
    std::size_t inner = 1;

    std::size_t block() const noexcept { return length * inner; }  // the elements of one block
    std::size_t lanes() const noexcept { return outer * inner; }
    // The row-major position of lane k's first element.
    std::size_t lane_start(std::size_t k) const noexcept { return k % inner + block() * (k / inner); }
};
AxisSplit split_at_axis(const SmallVec<std::size_t>& shape, std::size_t axis) noexcept;

}  // namespace th
