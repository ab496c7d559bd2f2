// Bodies of the FFT entry points: `a` borrowed for the call, the transform
// run with the interpreter detached, the result wrapped once attached.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "fft/fft_bodies.h"
#include "fft/fft_kernels.h"

namespace th {

PyObject* fft_inverse_half(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    std::optional<std::uint64_t> n;
    if (!args[1].is_none()) n = u64_arg(args[1]);
    return wrap_ndarray(run_detached([&] { return fft::inverse_half(*a, n); }));
}

}  // namespace th
