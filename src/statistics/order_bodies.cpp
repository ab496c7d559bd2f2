// Bodies of median and percentile: attached, on the calling thread.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "statistics/order_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {

// Without an axis the whole array reduces to one 0-d value. The 0.0 passed for q is a filler,
// since the median path never reads it.
PyObject* statistics_median(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    const ArrayView view = x->data.view();
    const std::optional<std::size_t> axis = stats::resolved_axis_arg(args[1], view.ndim());
    if (axis) return wrap_ndarray(stats::order_statistic_along(view, *axis, stats::OrderStatistic::Median, 0.0));
    return wrap_ndarray(F64Array::scalar(stats::order_statistic_all(view, stats::OrderStatistic::Median, 0.0)));
}

PyObject* statistics_percentile(PyObject*, const Arguments& args) {
    ArrayArg x(args[0]);
    const double q = float_arg(args[1]);
    const std::optional<std::int64_t> axis_number = optional_i64_arg(args[2]);
    const bool keepdims = bool_arg(args[3]);
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The kernels leave this check to the caller, and here it runs before the axis is resolved, so
    // a bad q is reported ahead of a bad axis.
    if (!(q >= 0.0 && q <= 100.0)) throw_value_error("Percentile must be between 0 and 100");
    const ArrayView view = x->data.view();
    // A whole-array percentile is 0-d whatever keepdims says.
    if (!axis_number)
        return wrap_ndarray(F64Array::scalar(stats::order_statistic_all(view, stats::OrderStatistic::Percentile, q)));
    const std::size_t axis = resolve_axis(*axis_number, view.ndim(), AxisWording::Plain);
    F64Array out = stats::order_statistic_along(view, axis, stats::OrderStatistic::Percentile, q);
    if (keepdims) {
        // The reduced axis returns with length 1, which keeps the element count: shape (3, 4)
        // along axis 1 gives 3 values, reshaped to (3, 1).
        Shape kept = view.shape;
        kept[axis] = 1;
        out.reshape_in_place(std::move(kept));
    }
    return wrap_ndarray(std::move(out));
}

}  // namespace th
