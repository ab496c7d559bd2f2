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

bool bool_arg(PyObject* object, const char* name, bool absent) {
    if (!object) return absent;
    return with_note(name, [&] { return py_extract_bool(object); });
}

double float_arg(PyObject* object, const char* name, double absent) {
    if (!object) return absent;
    return with_note(name, [&] { return to_double(object); });
}

}  // namespace th::stats
