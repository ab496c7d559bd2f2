// Bodies of the arithmetic group: both arguments borrowed as arrays for the
// whole call, the real driver or (for + - * / with an imaginary part) the
// complex path, the result wrapped. The calling thread stays attached.
#include "arithmetic/arithmetic.h"

#include "core/broadcast.h"

namespace th {

namespace {

const Signature kAddSig{"add", nullptr, {"x1", "x2"}, 2, 2};
const Signature kSubtractSig{"subtract", nullptr, {"x1", "x2"}, 2, 2};
const Signature kMultiplySig{"multiply", nullptr, {"x1", "x2"}, 2, 2};
const Signature kDivideSig{"divide", nullptr, {"x1", "x2"}, 2, 2};
const Signature kPowerSig{"power", nullptr, {"x1", "x2"}, 2, 2};
const Signature kModSig{"mod_", nullptr, {"x1", "x2"}, 2, 2};

// + - * /: complex when either argument has an imaginary part.
template <const Signature& Sig, ComplexArithmetic Code>
PyObject* complex_capable(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(Sig, args, nargs, kwnames);
    ArrayArg x1(p[0], "x1");
    ArrayArg x2(p[1], "x2");
    if (x1->is_complex() || x2->is_complex())
        return wrap_ndarray(complex_binary(complex_operand(*x1), complex_operand(*x2), Code));
    using Op = typename ArithmeticOps<Code>::Forward;
    return wrap_ndarray(broadcast_binary<Op>(x1->data.view(), x2->data.view()));
}

// power and mod_ have no complex meaning here: a complex argument is
// refused rather than reduced to its real part.
template <const Signature& Sig, class Op>
PyObject* real_only(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    Args<2> p(Sig, args, nargs, kwnames);
    ArrayArg x1(p[0], "x1");
    ArrayArg x2(p[1], "x2");
    if (x1->is_complex() || x2->is_complex()) throw_unsupported_operand();
    return wrap_ndarray(broadcast_binary<Op>(x1->data.view(), x2->data.view()));
}

}  // namespace

PyObject* arithmetic_add(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return complex_capable<kAddSig, ComplexArithmetic::Add>(args, nargs, kwnames);
}
PyObject* arithmetic_subtract(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return complex_capable<kSubtractSig, ComplexArithmetic::Subtract>(args, nargs, kwnames);
}
PyObject* arithmetic_multiply(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return complex_capable<kMultiplySig, ComplexArithmetic::Multiply>(args, nargs, kwnames);
}
PyObject* arithmetic_divide(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return complex_capable<kDivideSig, ComplexArithmetic::Divide>(args, nargs, kwnames);
}
PyObject* arithmetic_power(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return real_only<kPowerSig, ops::Power>(args, nargs, kwnames);
}
PyObject* arithmetic_mod(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return real_only<kModSig, ops::Remainder>(args, nargs, kwnames);
}

}  // namespace th
