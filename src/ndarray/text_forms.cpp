#include "ndarray/text_forms.h"

#include "formatting/nested_kernels.h"
#include "core/number_text.h"

namespace th {

void format_int_val_array(const F64Array& array, std::string& out) {
    format_columns(array, append_int_val_text, out);
}

PyObject* text_to_str(const std::string& text) {
    return check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Both forms show `data` alone: an imaginary part changes neither text, and
// the repr says float64 for every array.
PyObject* ndarray_repr(PyObject* self) {
    SelfShared a(self);
    return text_to_str(repr_text("float64", [&](std::string& out) { format_int_val_array(a->data, out); }));
}

PyObject* ndarray_str(PyObject* self) {
    SelfShared a(self);
    std::string text;
    format_int_val_array(a->data, text);
    return text_to_str(text);
}

}  // namespace th
