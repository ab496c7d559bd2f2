// The array-interface dictionary, shared by the `__array_interface__`
// attribute of `ndarray` and the module function `array_interface`.
#pragma once

#include <string_view>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th {

// {"shape", "typestr", "data", "version"}: the elements of `data` in logical
// row-major order, converted to the typestr's type, as one bytes object.
// The caller holds a borrow of the array for the call.
PyObject* array_interface_dict(const F64Array& data, PyObject* typestr_text);

}  // namespace th
