// Bodies of diff, gradient and trapz: attached, on the calling thread.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "statistics/difference_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {

PyObject* statistics_diff(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const std::int64_t n = i64_arg(args[1]);
    const std::int64_t axis = i64_arg(args[2]);
    const ArrayView x = a->data.view();
    // The axis is resolved before the kernel runs, even when n is below 1 and no pass would use
    // it.
    return wrap_ndarray(stats::difference(x, n, resolve_axis(axis, x.ndim(), AxisWording::Plain)));
}

PyObject* statistics_gradient(PyObject*, const Arguments& args) {
    ArrayArg f(args[0]);
    // A 2 x 3 input becomes six values in a row, so the last value of the first row and the first
    // of the second count as neighbours.
    return wrap_ndarray(stats::gradient(f->data.to_vector()));
}

PyObject* statistics_trapz(PyObject*, const Arguments& args) {
    ArrayArg y(args[0]);
    const double dx = float_arg(args[1]);
    return wrap_ndarray(F64Array::scalar(stats::trapezoid(y->data.to_vector(), dx)));
}

}  // namespace th
