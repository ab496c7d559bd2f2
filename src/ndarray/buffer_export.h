// The buffer protocol of `ndarray`: read-only views of the real values in
// place, and the `__array_interface__` attribute.
#pragma once

#include "binding/binding.h"

namespace th {

int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags);
void ndarray_releasebuffer(PyObject* self, Py_buffer* view) noexcept;
PyObject* ndarray_array_interface(PyObject* self);

}  // namespace th
