// The text forms of arrays that the class itself offers: the integral-value
// style behind ndarray.__str__ and ndarray.__repr__, and the repr frame that
// the formatting helpers share.
#pragma once

#include <string>
#include <string_view>

#include "core/f64array.h"
#include "ndarray/ndarray.h"

namespace th {

// Integral values as integers, others with at most 8 decimals, all in one
// column width; appended to `out`.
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

// A finished text as a new Python str.
PyObject* text_to_str(const std::string& text);

// The string slots of `ndarray`.
PyObject* ndarray_repr(PyObject* self);
PyObject* ndarray_str(PyObject* self);

}  // namespace th
