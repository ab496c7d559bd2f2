// Bodies of average, cov and corrcoef_rs: attached, on the calling thread.
#include "binding/arrays.h"
#include "binding/declare.h"
#include "core/axis.h"
#include "core/lanes.h"
#include "statistics/moment_kernels.h"
#include "statistics/statistics_bodies.h"

namespace th {

PyObject* statistics_average(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    const ArrayView x = a->data.view();
    const std::optional<std::int64_t> axis_number = stats::optional_axis_arg(args[1]);
    std::optional<ArrayArg> weight_arg;
    if (args[2] && args[2] != Py_None) weight_arg.emplace(args[2], "weights");
    const bool returned = bool_arg(args[3], "returned", false);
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
    const std::vector<std::pair<double, double>> lanes = stats::average_along(x, *axis, w);
    Shape shape = shape_without_axis(x.shape, *axis);
    std::vector<double> values;
    values.reserve(lanes.size() * 2);
    for (const auto& [average, sum] : lanes) {
        values.push_back(average);
        if (returned) values.push_back(sum);
    }
    if (returned) shape.push_back(2);
    return wrap_ndarray(F64Array::from_values(std::move(shape), values));
}

PyObject* statistics_cov(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    const bool rowvar = bool_arg(args[1], "rowvar", true);
    return wrap_ndarray(stats::covariance(a->data.view(), rowvar));
}

PyObject* statistics_corrcoef_rs(PyObject*, const Arguments& args) {
    ArrayArg a(args[0], "a");
    return wrap_ndarray(stats::correlation(a->data.view()));
}

}  // namespace th
