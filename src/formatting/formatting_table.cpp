// The formatting group: eight helpers, one per style and text form. Each
// takes one array `arr`, prints its `data` and returns the text, or the text
// in the repr frame with the dtype the Python layer shows.
#include "formatting/formatting_kernels.h"
#include "binding/groups.h"
#include "ndarray/text_forms.h"

namespace th {
namespace {

using Driver = void (*)(const F64Array&, std::string&);

struct FormatHelper {
    const char* name;
    Driver driver;
    const char* dtype;  // nullptr: the plain text, no repr frame
};

template <const FormatHelper& Helper>
PyObject* format_helper(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature sig{Helper.name, nullptr, {"arr"}, 1, 1};
    Args<1> p(sig, args, nargs, kwnames);
    ArrayArg arr(p[0], "arr");
    if constexpr (Helper.dtype == nullptr) {
        std::string text;
        Helper.driver(arr->data, text);
        return text_to_str(text);
    } else {
        return text_to_str(repr_text(Helper.dtype, [&](std::string& out) { Helper.driver(arr->data, out); }));
    }
}

constexpr FormatHelper kComplexRepr{"_format_complex_repr", format_complex_array, "complex128"};
constexpr FormatHelper kComplexStr{"_format_complex_str", format_complex_array, nullptr};
constexpr FormatHelper kIntRepr{"_format_int_repr", format_int_array, "int64"};
constexpr FormatHelper kIntStr{"_format_int_str", format_int_array, nullptr};
constexpr FormatHelper kFloatRepr{"_format_float_repr", format_float_array, "float64"};
constexpr FormatHelper kFloatStr{"_format_float_str", format_float_array, nullptr};
constexpr FormatHelper kIntValRepr{"_format_int_val_repr", format_int_val_array, "int64"};
constexpr FormatHelper kIntValStr{"_format_int_val_str", format_int_val_array, nullptr};

PyMethodDef formatting_functions[] = {
    TH_FUNCTION("_format_complex_repr", format_helper<kComplexRepr>, "_format_complex_repr(arr)\n--\n\n"),
    TH_FUNCTION("_format_complex_str", format_helper<kComplexStr>, "_format_complex_str(arr)\n--\n\n"),
    TH_FUNCTION("_format_int_repr", format_helper<kIntRepr>, "_format_int_repr(arr)\n--\n\n"),
    TH_FUNCTION("_format_int_str", format_helper<kIntStr>, "_format_int_str(arr)\n--\n\n"),
    TH_FUNCTION("_format_float_repr", format_helper<kFloatRepr>, "_format_float_repr(arr)\n--\n\n"),
    TH_FUNCTION("_format_float_str", format_helper<kFloatStr>, "_format_float_str(arr)\n--\n\n"),
    TH_FUNCTION("_format_int_val_repr", format_helper<kIntValRepr>, "_format_int_val_repr(arr)\n--\n\n"),
    TH_FUNCTION("_format_int_val_str", format_helper<kIntValStr>, "_format_int_val_str(arr)\n--\n\n"),
    TH_SENTINEL_METHOD,
};

}  // namespace

void register_functions_formatting(PyObject* module) { register_functions(module, formatting_functions); }

}  // namespace th
