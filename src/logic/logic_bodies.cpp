// Bodies of the logic group beyond the shared elementwise ones: the
// tolerance tests and the whole-array tests. All stay attached.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/broadcast.h"
#include "logic/logic_kernels.h"

namespace th {
namespace {

PyObject* py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

double tolerance(PyObject* given, double fallback, const char* name) {
    if (!given) return fallback;
    return with_note(name, [&] { return to_double(given); });
}

}  // namespace

PyObject* logic_isclose(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    ArrayArg b(args[1], "b");
    const double rtol = tolerance(args[2], 1e-05, "rtol");
    const double atol = tolerance(args[3], 1e-08, "atol");
    const logic::IscloseElement op{{atol, rtol}};
    return wrap_ndarray(broadcast_binary(a->data.view(), b->data.view(), op));
}

PyObject* logic_allclose(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    ArrayArg b(args[1], "b");
    const double rtol = tolerance(args[2], 0.0, "rtol");
    const double atol = tolerance(args[3], 0.0, "atol");
    return py_bool(logic::all_close(a->data.view(), b->data.view(), logic::Isclose{atol, rtol}));
}

PyObject* logic_array_equal(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    ArrayArg b(args[1], "b");
    return py_bool(logic::arrays_equal(a->data.view(), b->data.view()));
}

PyObject* logic_all(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    return py_bool(logic::all_nonzero(a->data.view()));
}

PyObject* logic_any(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    return py_bool(logic::any_nonzero(a->data.view()));
}

PyObject* logic_all_method(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return py_bool(logic::all_nonzero(a->data.view()));
}

PyObject* logic_any_method(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return py_bool(logic::any_nonzero(a->data.view()));
}

}  // namespace th
