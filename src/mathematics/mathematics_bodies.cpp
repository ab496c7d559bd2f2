// Bodies of the mathematics group that are not a shared elementwise body.
#include "binding/elementwise_bodies.h"
#include "mathematics/complex_math_kernels.h"
#include "mathematics/mathematics_kernels.h"

namespace th {

// The magnitude of a complex argument, a real array; a real argument's
// sign bit cleared.
PyObject* math_abs(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    if (!x->is_complex()) return detached_map<ops::Magnitude, kCheapMapThreshold>(*x);
    return wrap_ndarray(run_detached([&] { return map_complex(complex_operand(*x), math::ComplexAbs{}).data; }));
}

}  // namespace th
