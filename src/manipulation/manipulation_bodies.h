// What the manipulation bodies share: the NdArray-level cores, the
// argument helpers, and the `T` attribute of `ndarray`.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "binding/arrays.h"
#include "core/axis.h"
#include "binding/declare.h"

namespace th {

// ------------------------------------------------------------ NdArray cores
// `imag`, when present, goes through the same change as `data`.
NdArray transpose_ndarray(const NdArray& array);
NdArray flatten_ndarray(const NdArray& array);
// `target` is the shape object as the caller wrote it (tuple, list or int).
NdArray reshape_ndarray(const NdArray& array, PyObject* target);
NdArray squeeze_ndarray(const NdArray& array);

// The `T` attribute of `ndarray`.
PyObject* ndarray_T(PyObject* self);

namespace manip {

// ------------------------------------------------------------ argument helpers

// None (or a missing argument) is no axis; anything else a signed integer.
std::optional<std::int64_t> optional_axis_arg(PyObject* object, const char* name);
// Any sequence of integers (a str refused), with the note naming it.
std::vector<std::int64_t> i64_list_arg(PyObject* object, const char* name);
std::vector<std::uint64_t> u64_list_arg(PyObject* object, const char* name);

// The same change applied to `data` and, when present, to `imag`.
template <class F>
NdArray both_parts(const NdArray& array, F&& change) {
    NdArray out{change(array.data), std::nullopt};
    if (array.imag) out.imag = change(*array.imag);
    return out;
}

}  // namespace manip
}  // namespace th
