// Bodies of the constructor and the describing members of `ndarray`.
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"

namespace th {

PyObject* ndarray_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs);
Py_ssize_t ndarray_len(PyObject* self);
PyObject* ndarray_shape(PyObject* self);
PyObject* ndarray_ndim(PyObject* self);
PyObject* ndarray_size(PyObject* self);
PyObject* ndarray_dtype(PyObject* self);
PyObject* ndarray_real(PyObject* self);
PyObject* ndarray_imag(PyObject* self);
PyObject* ndarray_is_complex(PyObject* self);

}  // namespace th
