// The formatting group: the element styles that the package's Python layer
// chooses from by the element type it keeps for an array. Each driver
// appends the nested text of an array's values to `out`.
#pragma once

#include <string>
#include <string_view>

#include "core/f64array.h"

namespace th {

// Integers read from the stored bits of each element.
void format_int_array(const F64Array& array, std::string& out);
// Floating-point values, positional or scientific for the whole array.
void format_float_array(const F64Array& array, std::string& out);
// Complex notation built from the real values alone.
void format_complex_array(const F64Array& array, std::string& out);
// Integral values as integers, others with at most 8 decimals, all in one
// column width: the style of the class's own text forms.
void format_int_val_array(const F64Array& array, std::string& out);

// The repr frame: "quorvex.ndarray(" + text + ") dtype=" + dtype. `fill`
// appends the text, so the whole repr is built in one string.
template <class Fill>
std::string repr_text(std::string_view dtype, Fill&& fill) {
    std::string out = "quorvex.ndarray(";
    fill(out);
    out += ") dtype=";
    out += dtype;
    return out;
}

}  // namespace th
