// Bodies of the arithmetic group: both arguments borrowed as arrays for the
// whole call, the real driver or (for + - * / with an imaginary part) the
// complex path, the result wrapped. The calling thread stays attached.
#pragma once

#include "arithmetic/arithmetic_kernels.h"
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/broadcast.h"

namespace th {

// + - * /: complex when either argument has an imaginary part.
template <ComplexArithmetic Code>
PyObject* complex_capable_body(PyObject*, const Arguments& args) {
    ArrayArg x1(args[0]);
    ArrayArg x2(args[1]);
    if (x1->is_complex() || x2->is_complex())
        return wrap_ndarray(complex_binary(complex_operand(*x1), complex_operand(*x2), Code));
    using Op = typename ArithmeticOps<Code>::Forward;
    return wrap_ndarray(broadcast_binary<Op>(x1->data.view(), x2->data.view()));
}

// power and mod_ have no complex meaning here: a complex argument is
// refused rather than reduced to its real part.
template <class Op>
PyObject* real_only_body(PyObject*, const Arguments& args) {
    ArrayArg x1(args[0]);
    ArrayArg x2(args[1]);
    if (x1->is_complex() || x2->is_complex()) throw_unsupported_operand();
    return wrap_ndarray(broadcast_binary<Op>(x1->data.view(), x2->data.view()));
}

}  // namespace th
