#include "core/axis.h"
#include "statistics/statistics_bodies.h"

namespace th::stats {

std::optional<std::int64_t> optional_axis_arg(PyObject* object) {
    if (!object || object == Py_None) return std::nullopt;
    return with_note("axis", [&] { return to_i64(object); });
}

std::optional<std::size_t> resolved_axis_arg(PyObject* object, std::size_t ndim) {
    const std::optional<std::int64_t> axis = optional_axis_arg(object);
    if (!axis) return std::nullopt;
    return resolve_axis(*axis, ndim, AxisWording::Plain);
}

}  // namespace th::stats
