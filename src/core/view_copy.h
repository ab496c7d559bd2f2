// Copying a strided view into memory of any layout: the one copier behind
// row-major copies of views (flatten of a transpose, the row-major copy of
// a column-major array) and the placing of pieces into a joined result.
#pragma once

#include "core/f64array.h"

namespace th {

// Copies the elements of `source` into the window at `dest` with the given
// strides and the source's shape: contiguous runs by memcpy, a transposed
// pair of axes by cache-sized tiles; on the calling thread.
void copy_view_into(double* dest, const Strides& dest_strides, const ArrayView& source);

}  // namespace th
