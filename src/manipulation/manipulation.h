// Bodies of the shape members of `ndarray` and of the manipulation group,
// and the NdArray-level cores both share.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/axis.h"
#include "ndarray/ndarray.h"

namespace th {

// ------------------------------------------------------------ NdArray cores
// `imag`, when present, goes through the same change as `data`.
NdArray transpose_ndarray(const NdArray& array);
NdArray flatten_ndarray(const NdArray& array);
// `target` is the shape object as the caller wrote it (tuple, list or int).
NdArray reshape_ndarray(const NdArray& array, PyObject* target);
NdArray squeeze_ndarray(const NdArray& array);

// ------------------------------------------------------------ ndarray members
PyObject* ndarray_T(PyObject* self);
PyObject* ndarray_reshape(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_flatten(PyObject* self);  // also `ravel`
PyObject* ndarray_squeeze(PyObject* self);
PyObject* ndarray_repeat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_resize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ------------------------------------------------------------ module functions
#define TH_MANIPULATION_BODY(name) \
    PyObject* name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
TH_MANIPULATION_BODY(manipulation_concatenate);
TH_MANIPULATION_BODY(manipulation_stack);
TH_MANIPULATION_BODY(manipulation_transpose);
TH_MANIPULATION_BODY(manipulation_swapaxes);
TH_MANIPULATION_BODY(manipulation_vstack);
TH_MANIPULATION_BODY(manipulation_hstack);
TH_MANIPULATION_BODY(manipulation_column_stack);
TH_MANIPULATION_BODY(manipulation_tile);
TH_MANIPULATION_BODY(manipulation_squeeze);
TH_MANIPULATION_BODY(manipulation_flatten);
TH_MANIPULATION_BODY(manipulation_flatten_full);
TH_MANIPULATION_BODY(manipulation_reshape);
TH_MANIPULATION_BODY(manipulation_expand_dims);
TH_MANIPULATION_BODY(manipulation_broadcast_to);
TH_MANIPULATION_BODY(manipulation_roll);
TH_MANIPULATION_BODY(manipulation_rot90);
TH_MANIPULATION_BODY(manipulation_flip);
TH_MANIPULATION_BODY(manipulation_resize_rs);
TH_MANIPULATION_BODY(manipulation_delete_rs);
TH_MANIPULATION_BODY(manipulation_insert_rs);
TH_MANIPULATION_BODY(manipulation_split_rs);
#undef TH_MANIPULATION_BODY

namespace manip {

// ------------------------------------------------------------ argument helpers

// None (or a missing argument) is no axis; anything else a signed integer.
std::optional<std::int64_t> optional_axis_arg(PyObject* object, const char* name);
std::int64_t i64_arg(PyObject* object, const char* name);
std::uint64_t u64_arg(PyObject* object, const char* name);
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
