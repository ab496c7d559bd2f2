// Bodies of the bitwise group's elementwise functions: the arguments
// borrowed in place for the call, their real parts handed to a driver, the
// result wrapped. The calling thread stays attached; the two-operand driver
// uses the pool by itself from its threshold on, the one-operand maps are
// serial and keep their operand's memory order.
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"
#include "bitwise/bitwise_kernels.h"
#include "core/broadcast.h"
#include "core/map.h"

namespace th {

template <class Op>
PyObject* bitwise_binary_body(PyObject*, const Arguments& args) {
    ArrayArg x1(args[0], "x1");
    ArrayArg x2(args[1], "x2");
    return wrap_ndarray(broadcast_binary<Op>(x1->data.view(), x2->data.view()));
}

template <class F>
PyObject* bitwise_unary_body(PyObject*, const Arguments& args) {
    ArrayArg x(args[0], "x");
    return wrap_ndarray(map_elements(x->data.view(), F{}, kSerialMap));
}

}  // namespace th
