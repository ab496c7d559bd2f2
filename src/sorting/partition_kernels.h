// Partial sorts along an axis: every requested position k of each lane
// receives what a NaN-last stable sort would put there, smaller (or equal)
// values before it and greater ones (or NaN) after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::sorting {

// `kth`: positions 0 <= k < the axis length, ascending, without repeats.
// Both work lane after lane on the calling thread and return row-major
// arrays; no values make either quadratic (argpartition is linear for each
// k on every lane, partition's selections expected linear, n log n at worst).
F64Array partition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth);

// Each lane position holds the flat (row-major, whole-array) position of
// the element the quickselect left there.
F64Array argpartition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth);

namespace detail {

// A requested value of a lane, by its key, with the counts of the lane's
// keys below it and equal to it.
struct Ranked {
    std::uint64_t key;
    std::size_t below;
    std::size_t equal;
};

// What bracket_and_select's pass counts (the values below the bracket's
// low end, at either end) and keeps (those strictly between).
struct BracketCounts {
    std::size_t below, at_low, at_high, between;
};

// The array's elements in row-major order: its own memory when it is laid
// out so, else `copy`, filled.
inline const double* row_major_values(const ArrayView& view, F64Array& copy) {
    if (is_row_major(view.shape, view.strides)) return view.origin;
    copy = F64Array::from_view(view);
    return copy.origin();
}

}  // namespace detail

}  // namespace th::sorting
