// The string slots of `ndarray`: both forms show `data` alone in the
// integral-value style; an imaginary part changes neither text, and the repr
// says float64 for every array.
#include "ndarray/text_forms.h"

#include "formatting/formatting_kernels.h"

namespace th {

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
