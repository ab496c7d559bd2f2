// Bodies of the constructor and the describing members of `ndarray`.
#pragma once

#include "ndarray/ndarray.h"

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
PyObject* ndarray_copy(PyObject* self);
PyObject* ndarray_tolist(PyObject* self);
PyObject* ndarray_astype(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* iscomplex_cpx(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace th
