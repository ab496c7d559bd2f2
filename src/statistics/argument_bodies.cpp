/*
 * Turns an optional axis argument into a checked axis index, leaving the meaning of nullopt to
 * callers.
 */
#include "core/axis.h"
#include "statistics/statistics_bodies.h"

namespace th::stats {

std::optional<std::size_t> resolved_axis_arg(const Param& p, std::size_t ndim) {
    const std::optional<std::int64_t> axis = optional_i64_arg(p);
    if (!axis) return std::nullopt;
    return resolve_axis(*axis, ndim, AxisWording::Plain);
}

}  // namespace th::stats
