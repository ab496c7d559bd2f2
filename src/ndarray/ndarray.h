// The class users hold, as the module body adds it.
#pragma once

#include "binding/compat.h"

namespace th {

// Adds the class to the module under "ndarray", with the methods of every
// group.
void add_ndarray_class(PyObject* module);

}  // namespace th
