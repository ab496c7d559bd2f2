// Iteration over arrays and the `flags` attribute.
#pragma once

#include "binding/arrays.h"

namespace th {

void add_ndarray_iter_class(PyObject* module);
// The iteration slot of `ndarray`: an `ndarray_iter` over a snapshot of the items.
PyObject* ndarray_iter(PyObject* self);
// The `flags` attribute: a new ArrayFlags object.
PyObject* ndarray_flags(PyObject* self);

}  // namespace th
