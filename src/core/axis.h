// Axis arguments: which axis a number names, and the words used when it
// names none. Every function that takes an axis resolves it here, so one
// number means one axis everywhere; the functions differ only in the text
// of their failure, which each keeps exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace th {

// How an axis that names no axis is reported.
enum class AxisWording : unsigned char {
    Plain,     // ValueError "Axis out of bounds"
    Numbered,  // ValueError "axis <the number given> out of bounds"
    ShapeError,  // ShapeError OutOfBounds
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

}  // namespace th
