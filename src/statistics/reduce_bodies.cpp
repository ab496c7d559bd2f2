// Bodies of the reductions: the module functions compute with the calling
// thread detached, the `ndarray` methods attached; both read only the real
// part and give real results, a 0-d array for a whole-array reduction.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "statistics/reduce_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {
namespace {

using WholeFn = double (*)(const ArrayView&);
using AlongFn = F64Array (*)(const ArrayView&, std::size_t);

// The axis is resolved before any work, so a bad one fails first.
PyObject* reduction(const NdArray& value, const Param& axis_param, bool detach, WholeFn whole, AlongFn along) {
    // The view points into the array's storage, so the caller's ArrayArg or SelfShared must stay
    // alive until the kernel is done.
    const ArrayView x = value.data.view();
    const std::optional<std::size_t> axis = stats::resolved_axis_arg(axis_param, x.ndim());
    // The lambda may run with the thread detached, so it must touch no Python objects; it uses
    // just the view, the resolved axis and the kernel pointers. Wrapping the result waits until
    // after it.
    F64Array out = stats::maybe_detached(detach, [&] { return axis ? along(x, *axis) : F64Array::scalar(whole(x)); });
    return wrap_ndarray(std::move(out));
}

// The array is args[0] here, so the axis is args[1]; in the method form self is the array and the
// axis moves to args[0].
template <WholeFn Whole, AlongFn Along>
PyObject* module_reduction(const Arguments& args) {
    ArrayArg x(args[0]);
    return reduction(*x, args[1], true, Whole, Along);
}

template <WholeFn Whole, AlongFn Along>
PyObject* method_reduction(PyObject* self, const Arguments& args) {
    SelfShared x(self);
    return reduction(*x, args[0], false, Whole, Along);
}

// These four adapters fix the root flag, so that one variance kernel fits the WholeFn and AlongFn
// signatures: false gives the variance, true its square root.
double variance_whole(const ArrayView& x) { return stats::variance_all(x, false); }
double deviation_whole(const ArrayView& x) { return stats::variance_all(x, true); }
F64Array variance_axis(const ArrayView& x, std::size_t axis) { return stats::variance_along(x, axis, false); }
F64Array deviation_axis(const ArrayView& x, std::size_t axis) { return stats::variance_along(x, axis, true); }

// Returns a Python int, not a 0-d array. An array without elements has no position, so both
// finders raise ValueError "Empty array" for it.
PyObject* position(const NdArray& value, bool detach, std::size_t (*find)(const ArrayView&)) {
    const ArrayView x = value.data.view();
    const std::size_t at = stats::maybe_detached(detach, [&] { return find(x); });
    return check(PyLong_FromSize_t(at));
}

// The axis of argmax_axis and argmin_axis: a 32-bit integer, never counted
// from the end.
std::optional<std::size_t> position_axis_arg(const Param& p, std::size_t ndim) {
    if (p.is_none()) return std::nullopt;
    const std::int64_t axis = with_note(p, [](PyObject* object) {
        const std::int64_t v = to_i64(object);
        // The bounds are inclusive: 2147483647 passes here and is then checked against the rank,
        // while 2147483648 raises the overflow error.
        if (v < INT32_MIN || v > INT32_MAX) throw Error(ErrorKind::Overflow, "Python int too large to convert to C int");
        return v;
    });
    // Taken unsigned, a negative number lies past every axis.
    return resolve_unsigned_axis(static_cast<std::uint64_t>(axis), ndim, AxisWording::Bare);
}

// Positions come back as float64 array values, unlike the ints of argmin and argmax. Without an
// axis the result is 0-d; with one, a 1-D input gives shape (1), because the kernels reshape a 0-d
// result. The kernels run attached on both paths.
PyObject* position_axis(const Arguments& args, std::size_t (*flat)(const ArrayView&), AlongFn along) {
    ArrayArg a(args[0]);
    const ArrayView x = a->data.view();
    const std::optional<std::size_t> axis = position_axis_arg(args[1], x.ndim());
    if (axis) return wrap_ndarray(along(x, *axis));
    return wrap_ndarray(F64Array::scalar(static_cast<double>(flat(x))));
}

}  // namespace

PyObject* statistics_sum(PyObject*, const Arguments& args) {
    return module_reduction<stats::sum_all, stats::sum_along>(args);
}
// Empty input depends on the axis: without one the mean is 0.0, but reducing along an axis of
// length 0 raises ValueError "Invalid axis". The deviation and variance behave alike.
PyObject* statistics_mean(PyObject*, const Arguments& args) {
    return module_reduction<stats::mean_all, stats::mean_along>(args);
}
// The squared deviations are divided by n, not n - 1: for 1 and 3 the mean is 2, the squares sum
// to 2, and both variance and deviation are 1.
PyObject* statistics_std(PyObject*, const Arguments& args) {
    return module_reduction<deviation_whole, deviation_axis>(args);
}
PyObject* statistics_var(PyObject*, const Arguments& args) {
    return module_reduction<variance_whole, variance_axis>(args);
}
PyObject* statistics_min(PyObject*, const Arguments& args) {
    return module_reduction<stats::min_all, stats::min_along>(args);
}
PyObject* statistics_max(PyObject*, const Arguments& args) {
    return module_reduction<stats::max_all, stats::max_along>(args);
}
// Passes false for detach, so it computes attached, unlike the module functions above. Without
// elements the result is -inf, the starting maximum -inf minus the starting minimum +inf.
PyObject* statistics_ptp(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return reduction(*x, args[1], false, stats::peak_to_peak_all, stats::peak_to_peak_along);
}
PyObject* statistics_argmin(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return position(*x, true, stats::argmin_flat);
}
PyObject* statistics_argmax(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    return position(*x, true, stats::argmax_flat);
}

// Along an axis each lane starts from -inf and takes strictly greater values, so the first of
// equal maxima wins and a NaN is passed over: 1, NaN, 3 gives 2. A lane of NaN alone gives 0.
PyObject* statistics_argmax_axis(PyObject*, const Arguments& args) {
    return position_axis(args, stats::argmax_flat, stats::argmax_along);
}
PyObject* statistics_argmin_axis(PyObject*, const Arguments& args) {
    return position_axis(args, stats::argmin_flat, stats::argmin_along);
}

PyObject* ndarray_sum(PyObject* self, const Arguments& args) {
    return method_reduction<stats::sum_all, stats::sum_along>(self, args);
}
PyObject* ndarray_mean(PyObject* self, const Arguments& args) {
    return method_reduction<stats::mean_all, stats::mean_along>(self, args);
}
PyObject* ndarray_var(PyObject* self, const Arguments& args) {
    return method_reduction<variance_whole, variance_axis>(self, args);
}
PyObject* ndarray_std(PyObject* self, const Arguments& args) {
    return method_reduction<deviation_whole, deviation_axis>(self, args);
}
// The product starts from 1.0, which is also the result without elements. Along an axis the lanes
// are shared out over the pool, but each is multiplied in its own order, so scheduling cannot
// change the values.
PyObject* ndarray_prod(PyObject* self, const Arguments& args) {
    return method_reduction<stats::product_all, stats::product_along>(self, args);
}
PyObject* ndarray_min(PyObject* self, const Arguments& args) {
    return method_reduction<stats::min_all, stats::min_along>(self, args);
}
PyObject* ndarray_max(PyObject* self, const Arguments& args) {
    return method_reduction<stats::max_all, stats::max_along>(self, args);
}
// Takes no axis and ignores its arguments: the position counts through the whole array in logical
// order, whatever its strides.
PyObject* ndarray_argmin(PyObject* self, const Arguments&) {
    SelfShared x(self);
    return position(*x, false, stats::argmin_flat);
}
PyObject* ndarray_argmax(PyObject* self, const Arguments&) {
    SelfShared x(self);
    return position(*x, false, stats::argmax_flat);
}

}  // namespace th
