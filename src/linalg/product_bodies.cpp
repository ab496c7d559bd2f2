// Bodies of the products and norms: the arguments borrowed (a before b),
// the kernel run with the interpreter detached (the borrows keep the
// arrays alive and unchanged meanwhile), the result wrapped once attached.
#include <optional>

#include "binding/arrays.h"
#include "binding/declare.h"
#include "linalg/product_kernels.h"

namespace th {

PyObject* linalg_vdot(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    ArrayArg b(args[1]);
    return check(PyFloat_FromDouble(run_detached([&] { return linalg::vdot(*a, *b); })));
}

PyObject* linalg_norm(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    // No order asks for the 2-norm (of the flattened array when no axis is given).
    const double ord = optional_float_arg(args[1]).value_or(2.0);
    const std::optional<std::int64_t> axis = optional_i64_arg(args[2]);
    return wrap_ndarray(run_detached([&] { return linalg::norm(*x, ord, axis); }));
}

}  // namespace th
