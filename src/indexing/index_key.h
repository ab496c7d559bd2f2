// Keys of the selection functions: a tuple whose element i addresses axis i,
// read under a shape into one parsed item per axis.
#pragma once

#include <cstdint>
#include <vector>

#include "index_support.h"

namespace th::indexing {

enum class ItemKind : std::uint8_t {
    Slice,       // positions of a slice along its axis
    Integer,     // one index, wrapped once
    IndexList,   // a 1-D list of indices, each wrapped once
    IndexArray,  // indices of two or more axes, row-major, with their shape
    WholeMask,   // row-major positions of the true elements of a mask of the whole shape
};

struct IndexItem {
    ItemKind kind = ItemKind::Slice;
    SliceRange slice;                   // Slice
    std::vector<std::int64_t> indices;  // Integer (one), IndexList, IndexArray, WholeMask
    Shape index_shape;                  // Integer: (), IndexList: (n), IndexArray: its own

    // Items with an index shape take part in the broadcast block.
    bool is_advanced() const noexcept {
        return kind == ItemKind::Integer || kind == ItemKind::IndexList || kind == ItemKind::IndexArray;
    }
};

// One item per axis of `shape` (axes the key leaves out become whole
// slices), or the single WholeMask item. Elements beyond the last axis are
// refused with IndexError "too many indices".
std::vector<IndexItem> parse_index_key(PyObject* key, const Shape& shape);

IndexItem slice_item(const SliceRange& range);
// An IndexList or WholeMask of these indices.
IndexItem one_axis_item(ItemKind kind, std::vector<std::int64_t>&& indices);
IndexItem integer_item(std::int64_t index, std::size_t length);
// The key of an axis-0 access: `first` for axis 0, the other axes whole.
std::vector<IndexItem> axis0_key(IndexItem first, const Shape& shape);

}  // namespace th::indexing
