// Bodies of `ndarray.cumsum` and `ndarray.cumprod`. The real scans and the
// complex running sum compute detached; the complex running product is
// serial and attached.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "statistics/cumulative_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {
namespace {

// Without an axis the scan runs over the flattened array. The part is captured by reference and
// viewed in place, so the caller's shared hold on the array must last until the detached work
// returns.
F64Array scan_part(const F64Array& part, std::optional<std::size_t> axis, stats::Scan scan) {
    return run_detached(
        [&] { return axis ? stats::scan_along(part.view(), *axis, scan) : stats::scan_flat(part.view(), scan); });
}

}  // namespace

PyObject* ndarray_cumsum(PyObject* self, const Arguments& args) {
    SelfShared x(self);
    const std::optional<std::size_t> axis = stats::resolved_axis_arg(args[0], x->data.ndim());
    F64Array re = scan_part(x->data, axis, stats::Scan::Sum);
    if (!x->is_complex()) return wrap_ndarray(std::move(re));
    // Complex addition never mixes the parts, so two independent real scans give the complex
    // running sum.
    F64Array im = scan_part(*x->imag, axis, stats::Scan::Sum);
    return wrap_ndarray(NdArray{std::move(re), std::move(im)});
}

PyObject* ndarray_cumprod(PyObject* self, const Arguments& args) {
    SelfShared x(self);
    const std::optional<std::size_t> axis = stats::resolved_axis_arg(args[0], x->data.ndim());
    if (!x->is_complex()) return wrap_ndarray(scan_part(x->data, axis, stats::Scan::Product));
    // A complex product mixes both parts at each step, so one kernel reads both views together and
    // fills re and im, instead of two calls to scan_part.
    F64Array re, im;
    if (axis)
        stats::complex_product_along(x->data.view(), x->imag->view(), *axis, re, im);
    else
        stats::complex_product_flat(x->data.view(), x->imag->view(), re, im);
    return wrap_ndarray(NdArray{std::move(re), std::move(im)});
}

}  // namespace th
