// Keys of the selection functions: a tuple whose element i addresses axis i,
// read under a shape into one parsed item per axis.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "index_support.h"
#include "lib/numeric.h"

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
    // An index array read where it lies (KeyArrays::InPlace) instead of
    // `indices`: its row-major values, each converted and wrapped once when
    // it is used, so a key of n indices costs no second n-element copy. The
    // holder keeps that array alive and under a shared borrow meanwhile.
    const double* values = nullptr;
    std::size_t axis_length = 0;
    std::shared_ptr<const void> holder;

    // The k-th index (row-major within index_shape), wrapped once.
    std::int64_t index_at(std::size_t k) const noexcept {
        return values ? wrap_once(saturating_i64(values[k]), axis_length) : indices[k];
    }

    // Items with an index shape take part in the broadcast block.
    bool is_advanced() const noexcept {
        return kind == ItemKind::Integer || kind == ItemKind::IndexList || kind == ItemKind::IndexArray;
    }
};

// How a key's index arrays are taken: converted into `indices` (the key
// outlives no borrow), or read in place, holding a shared borrow of each
// such array for as long as the items live (a key that is only read from).
enum class KeyArrays : std::uint8_t { Converted, InPlace };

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
