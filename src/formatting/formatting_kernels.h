// The formatting group: the element styles that the package's Python layer
// chooses from by the element type it keeps for an array. Each driver
// appends the nested text of an array's values to `out`.
#pragma once

#include <string>

#include "core/f64array.h"

namespace th {

// Integers read from the stored bits of each element.
void format_int_array(const F64Array& array, std::string& out);
// Floating-point values, positional or scientific for the whole array.
void format_float_array(const F64Array& array, std::string& out);
// Complex notation built from the real values alone.
void format_complex_array(const F64Array& array, std::string& out);

}  // namespace th
