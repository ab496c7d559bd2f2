// Small pieces shared by every kind of item access: index wrapping and
// checking, slice positions, and the conversion of an assigned value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "binding/binding.h"
#include "core/f64array.h"
#include "indexing/index_kernels.h"

namespace th::indexing {

// A Python slice object over an axis, counted with the interpreter's own
// overflow-free rule; its errors (zero step, bad bounds) pass through.
SliceRange slice_range(PyObject* slice, std::size_t length);

// The right-hand side of an item, slice or selection assignment as an
// array: numbers give a zero-dimensional array, an `ndarray` a copy, nested
// data an array of its own shape; `imag` is present for complex values.
NdArray extract_assign_value(PyObject* value);

}  // namespace th::indexing
