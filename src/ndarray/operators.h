// The operator slots of `ndarray`: + - * / (forward and reflected), **,
// the six rich comparisons, unary minus and abs().
#pragma once

#include "binding/arrays.h"

namespace th {

PyObject* ndarray_add(PyObject* left, PyObject* right);
PyObject* ndarray_subtract(PyObject* left, PyObject* right);
PyObject* ndarray_multiply(PyObject* left, PyObject* right);
PyObject* ndarray_true_divide(PyObject* left, PyObject* right);
PyObject* ndarray_power(PyObject* base, PyObject* exponent, PyObject* modulus);
PyObject* ndarray_richcompare(PyObject* self, PyObject* other, int op);
PyObject* ndarray_negative(PyObject* self);
PyObject* ndarray_absolute(PyObject* self);

}  // namespace th
