// Bodies of average, cov and corrcoef_rs: attached, on the calling thread.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "core/lanes.h"
#include "statistics/moment_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {

PyObject* statistics_average(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const ArrayView x = a->data.view();
    const std::optional<std::int64_t> axis_number = optional_i64_arg(args[1]);
    std::optional<ArrayArg> weight_arg;
    if (!args[2].is_none()) weight_arg.emplace(args[2]);
    const bool returned = bool_arg(args[3]);
    // Every argument is converted before the axis is checked against the array.
    std::optional<std::size_t> axis;
    if (axis_number) axis = resolve_axis(*axis_number, x.ndim(), AxisWording::Plain);
    std::vector<double> weights;
    if (weight_arg) weights = (*weight_arg)->data.to_vector();
    const std::vector<double>* w = weight_arg ? &weights : nullptr;
    if (!axis) {
        const auto [average, sum] = stats::average_all(x, w);
        if (!returned) return wrap_ndarray(F64Array::scalar(average));
        return wrap_ndarray(F64Array::from_values(Shape{2}, std::vector<double>{average, sum}));
    }
    Shape shape = shape_without_axis(x.shape, *axis);
    if (returned) shape.push_back(2);
    // Made before the walk over the lanes, so that an output too large to
    // exist is refused at once rather than after visiting 2**62 empty lanes.
    F64Array out = F64Array::uninitialized(std::move(shape));
    const std::vector<std::pair<double, double>> lanes = stats::average_along(x, *axis, w);
    double* to = out.storage();
    for (const auto& [average, sum] : lanes) {
        *to++ = average;
        if (returned) *to++ = sum;
    }
    return wrap_ndarray(std::move(out));
}

PyObject* statistics_cov(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    const bool rowvar = bool_arg(args[1]);
    return wrap_ndarray(stats::covariance(a->data.view(), rowvar));
}

PyObject* statistics_corrcoef_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0]);
    return wrap_ndarray(stats::correlation(a->data.view()));
}

}  // namespace th
