// Bodies of the logic group beyond the shared elementwise ones: the
// tolerance tests and the whole-array tests. All stay attached.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/broadcast.h"
#include "logic/logic_kernels.h"

namespace th {
namespace {

PyObject* py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

}  // namespace

PyObject* logic_isclose(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    const double rtol = float_arg(args[2]);
    const double atol = float_arg(args[3]);
    // Isclose declares atol before rtol, the reverse of the argument order, so the two are swapped
    // here; both are doubles, and a mix-up would compile silently.
    const logic::IscloseElement op{{atol, rtol}};
    return wrap_ndarray(broadcast_binary(a->data.view(), b->data.view(), op));
}

PyObject* logic_allclose(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    const double rtol = float_arg(args[2]);
    const double atol = float_arg(args[3]);
    // Nothing is broadcast here, unlike in isclose: shapes (2, 3) and (6) are compared position by
    // position, and differing element counts give False instead of an error.
    return py_bool(logic::all_close(a->data.view(), b->data.view(), logic::Isclose{atol, rtol}));
}

PyObject* logic_array_equal(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    // Differing shapes give False; they are not an error.
    return py_bool(logic::arrays_equal(a->data.view(), b->data.view()));
}

PyObject* logic_all(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    // An array with no elements gives True here and False in logic_any, as no element decides
    // either test.
    return py_bool(logic::all_nonzero(a->data.view()));
}

PyObject* logic_any(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return py_bool(logic::any_nonzero(a->data.view()));
}

// The method forms take the array from self and leave the arguments unread; the kernel is the
// function's own, so both forms agree.
PyObject* logic_all_method(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return py_bool(logic::all_nonzero(a->data.view()));
}

PyObject* logic_any_method(PyObject* self, const Arguments&) {
    SelfShared a(self);
    return py_bool(logic::any_nonzero(a->data.view()));
}

}  // namespace th
