// Bodies shared by every elementwise function of the mathematics and logic
// groups: a one-operand map over an element functor and a two-operand
// broadcast over a binary functor. The functor carries the meaning; these
// bodies only borrow, pick the path and wrap. Arguments are read as their
// real parts unless a body says otherwise.
#pragma once

#include <cstddef>
#include <utility>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/broadcast.h"
#include "core/comparison.h"
#include "core/complex_ops.h"
#include "core/map.h"

namespace th {

// f over every element, detached, on the pool from `Threshold` elements.
template <class F, std::size_t Threshold>
PyObject* detached_map(const NdArray& x) {
    return wrap_ndarray(run_detached([&] { return map_elements(x.data.view(), F{}, Threshold); }));
}

template <class F, std::size_t Threshold>
PyObject* unary_map_body(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return detached_map<F, Threshold>(*x);
}

// As unary_map_body, but a complex argument goes through the complex
// element function `C` (serial, detached) and gives a complex result.
template <class F, std::size_t Threshold, class C>
PyObject* complex_capable_map_body(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    if (!x->is_complex()) return detached_map<F, Threshold>(*x);
    return wrap_ndarray(run_detached([&] { return map_complex(complex_operand(*x), C{}); }));
}

// Whole-array predicates and other maps too cheap to detach for: serial,
// attached.
template <class F>
PyObject* serial_map_body(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return wrap_ndarray(map_elements(x->data.view(), F{}, kSerialMap));
}

// op(a, b) with broadcasting, attached; the driver takes the pool itself
// from its threshold on.
template <class Op>
PyObject* binary_body(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return wrap_ndarray(broadcast_binary<Op>(a->data.view(), b->data.view()));
}

// The comparison `Code` with broadcasting, attached, by the operators' rule
// (core/comparison.h): a complex argument compares both parts, never its
// real part alone.
template <Comparison Code>
PyObject* comparison_body(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return wrap_ndarray(compare_values(*a, *b, Code));
}

}  // namespace th
