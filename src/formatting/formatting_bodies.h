// The formatting helpers' one body: it takes one array `arr`, prints its
// `data` in a style and returns the text, or the text in the repr frame
// with the dtype the package's Python layer shows (an empty dtype: no frame).
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"
#include "formatting/formatting_kernels.h"

namespace th {

template <void (*Style)(const F64Array&, std::string&), FixedText Dtype>
PyObject* format_body(PyObject*, const Arguments& args) {
    ArrayArg arr(args[0]);
    if constexpr (Dtype.length == 0) {
        std::string text;
        Style(arr->data, text);
        return text_to_str(text);
    } else {
        return text_to_str(repr_text(Dtype.text, [&](std::string& out) { Style(arr->data, out); }));
    }
}

}  // namespace th
