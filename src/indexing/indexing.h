// Item, slice and selection access of arrays: the bodies behind the
// subscript slots and item methods of `ndarray`, and the four module
// functions for keys that address several axes at once.
#pragma once

#include "ndarray/ndarray.h"

namespace th {

// Slots of `ndarray`.
PyObject* ndarray_getitem(PyObject* self, PyObject* key);
// Assignment only: deletion is refused by the slot before it gets here.
int ndarray_setitem(PyObject* self, PyObject* key, PyObject* value);

// Methods of `ndarray`.
PyObject* ndarray_getitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_setitem_slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_item(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_put(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* ndarray_fill(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Module functions.
PyObject* getitem_multi(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* getitem_scalar(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* setitem_multi(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* masked_select(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace th
