// The string slots of `ndarray`.
#pragma once

#include "binding/arrays.h"

namespace th {

PyObject* ndarray_repr(PyObject* self);
PyObject* ndarray_str(PyObject* self);

}  // namespace th
