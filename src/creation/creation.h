// Bodies of the creation functions: argument sorting and conversion, then
// the cores of creation_core.h.
#pragma once

#include "ndarray/ndarray.h"

namespace th {

// These entry points have the shape of CPython's fast calling convention with keywords: args holds
// nargs positional values, followed by one value for each name in the kwnames tuple, which is null
// when the call names no keyword. The references in args are borrowed from the caller, and the
// result is a new reference.
PyObject* creation_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// The result is a pair rather than a bare array: the array and an integer code, 0 for float, 1 for
// int, 2 for bool only.
PyObject* creation_build_array(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_zeros(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_ones(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_eye(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_arange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_linspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_full(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_empty(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_zeros_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_ones_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_empty_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_full_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_logspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* creation_geomspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Gives back a tuple with one grid for each input axis.
PyObject* creation_meshgrid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace th
