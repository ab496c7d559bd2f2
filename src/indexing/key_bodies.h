// Keys of the selection functions: a tuple whose element i addresses axis i,
// read under a shape into one parsed item per axis.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "indexing/support_bodies.h"
#include "core/numeric.h"

namespace th::indexing {

// One item per axis of `shape` (axes the key leaves out become whole
// slices), or the single WholeMask item. Elements beyond the last axis are
// refused with IndexError "too many indices".
std::vector<IndexItem> parse_index_key(PyObject* key, const Shape& shape, KeyArrays arrays = KeyArrays::Converted);

IndexItem slice_item(const SliceRange& range);
// An IndexList or WholeMask of these indices.
IndexItem one_axis_item(ItemKind kind, std::vector<std::int64_t>&& indices);
IndexItem integer_item(std::int64_t index, std::size_t length);
// The key of an axis-0 access: `first` for axis 0, the other axes whole.
std::vector<IndexItem> axis0_key(IndexItem first, const Shape& shape);

}  // namespace th::indexing
