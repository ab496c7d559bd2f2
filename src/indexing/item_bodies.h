// The subscript slots of `ndarray`, which the class's slot table names; the
// item methods and the selection functions are rows of indexing_table.cpp.
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"

namespace th {

PyObject* ndarray_getitem(PyObject* self, PyObject* key);
// Assignment only: deletion is refused by the slot before it gets here.
int ndarray_setitem(PyObject* self, PyObject* key, PyObject* value);

}  // namespace th
