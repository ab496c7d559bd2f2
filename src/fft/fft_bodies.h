// The FFT bodies the direct table makes from a template: `a` borrowed for
// the call, the transform run with the interpreter detached, the result
// wrapped once attached.
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"
#include "fft/fft_kernels.h"

namespace th {

template <NdArray (*Transform)(const NdArray&)>
PyObject* transform_body(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return wrap_ndarray(run_detached([&] { return Transform(*a); }));
}

}  // namespace th
