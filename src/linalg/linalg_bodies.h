// The bodies the linalg table makes from templates: the functions that take
// one matrix and return one array (the argument borrowed, the kernel run
// attached, the result wrapped), and the products of two arrays.
#pragma once

#include <type_traits>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "linalg/diagonal_kernels.h"
#include "linalg/eigen_kernels.h"
#include "linalg/product_kernels.h"
#include "linalg/small_kernels.h"

namespace th {

template <auto Kernel>
PyObject* one_matrix_body(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    if constexpr (std::is_invocable_v<decltype(Kernel), const NdArray&>)
        return wrap_ndarray(Kernel(*a));
    else
        return wrap_ndarray(Kernel(a->data));
}

// a before b borrowed, the product run with the interpreter detached (the
// borrows keep both arrays alive and unchanged meanwhile).
template <NdArray (*Product)(const NdArray&, const NdArray&)>
PyObject* product_body(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return wrap_ndarray(run_detached([&] { return Product(*a, *b); }));
}

}  // namespace th
