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

// Any sequence of numbers (a str refused), with the note naming the parameter.
std::vector<std::int64_t> i64_list_arg(const Param& p);
std::vector<std::uint64_t> u64_list_arg(const Param& p);
std::vector<double> float_list_arg(const Param& p);

// The same change applied to `data` and, when present, to `imag`.
template <class F>
NdArray both_parts(const NdArray& array, F&& change) {
    NdArray out{change(array.data), std::nullopt};
    if (array.imag) out.imag = change(*array.imag);
    return out;
}

}  // namespace manip
}  // namespace th
