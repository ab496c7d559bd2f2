/*
 * Turns axis numbers into checked positions, throws the error the caller chose when a number names
 * no axis, and cuts a shape into the products used by walks along one axis. The signed and
 * unsigned resolvers share one failure path. split_at_axis checks nothing itself, so its axis must
 * already be below the shape's length.
 */
#include "core/axis.h"

#include <string>

#include "core/errors.h"

namespace th {

namespace {

[[noreturn]] void no_such_axis(const std::string& given, AxisWording wording) {
    // Plain leaves the switch for the throw below it, so no wording lets this function return.
    switch (wording) {
        case AxisWording::Plain: break;
        case AxisWording::Numbered: throw_value_error("axis " + given + " out of bounds");
        case AxisWording::ShapeError: throw ShapeError(ShapeErrorKind::OutOfBounds);
        case AxisWording::Lowercase: throw_value_error("axis out of bounds");
    }
    throw_value_error("Axis out of bounds");
}

}  // namespace

std::optional<std::size_t> normalize_axis(std::int64_t axis, std::size_t count) noexcept {
    // Counts of axes are small; the sum is taken unsigned so that no axis
    // number can overflow it, and a number still negative after one turn
    // wraps far past any count.
    const std::uint64_t turned = axis < 0 ? static_cast<std::uint64_t>(axis) + count : static_cast<std::uint64_t>(axis);
    // One comparison covers both ends: with count 3, -1 turns into 2 and passes, while -4 turns
    // into 2^64 - 1 and is refused.
    if (turned >= count) return std::nullopt;
    return static_cast<std::size_t>(turned);
}

std::size_t resolve_axis(std::int64_t axis, std::size_t count, AxisWording wording) {
    if (std::optional<std::size_t> resolved = normalize_axis(axis, count)) return *resolved;
    no_such_axis(std::to_string(axis), wording);
}

std::size_t resolve_unsigned_axis(std::uint64_t axis, std::size_t count, AxisWording wording) {
    if (axis < count) return static_cast<std::size_t>(axis);
    no_such_axis(std::to_string(axis), wording);
}

void check_axis_pair(std::uint64_t axis1, std::uint64_t axis2, std::size_t ndim) {
    if (axis1 < ndim && axis2 < ndim) return;
    throw_value_error("axis out of bounds: arr.ndim=" + std::to_string(ndim) + ", axis1=" + std::to_string(axis1) +
                      ", axis2=" + std::to_string(axis2));
}

AxisSplit split_at_axis(const SmallVec<std::size_t>& shape, std::size_t axis) noexcept {
    AxisSplit s;
    // A side without axes keeps the product 1: shape (2, 3, 4) at axis 0 gives outer 1, length 2,
    // inner 12.
    for (std::size_t d = 0; d < axis; ++d) s.outer *= shape[d];
    s.length = shape[axis];
    for (std::size_t d = axis + 1; d < shape.size(); ++d) s.inner *= shape[d];
    return s;
}

}  // namespace th
