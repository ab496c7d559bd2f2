// The body shared by the linalg functions that take one matrix and return
// one array: the argument borrowed, the kernel run attached, the result
// wrapped.
#pragma once

#include <type_traits>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "linalg/diagonal_kernels.h"
#include "linalg/eigen_kernels.h"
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

}  // namespace th
