// The bodies the creation table makes from templates: the filled arrays.
#pragma once

#include "binding/declare.h"

namespace th {

// A real array of the shape a parameter gives, every value `value`.
PyObject* filled_array(const Param& shape, double value);
// A real array of the shape of an array parameter's data, every value `value`.
PyObject* filled_like(const Param& a, double value);

// zeros, ones and empty (zero-filled too: no function hands out
// uninitialised storage), and their `_like` forms.
template <double Value>
PyObject* filled_body(PyObject*, const Arguments& args) {
    return filled_array(args[0], Value);
}
template <double Value>
PyObject* filled_like_body(PyObject*, const Arguments& args) {
    return filled_like(args[0], Value);
}

}  // namespace th
