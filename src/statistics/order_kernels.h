// Order statistics: the median and percentiles of a whole array or of every
// lane along an axis. Each value is read at its position in the lane sorted
// by the f64 ordering (stable, so of +0.0 and -0.0 the one met first sits
// first); a lane holding a NaN, which has no place among numbers, gives NaN.
#pragma once

#include <cstddef>

#include "core/f64array.h"

namespace th::stats {

enum class OrderStatistic { Median, Percentile };

// `q` is in [0, 100] (percentile only; the caller checks). An array or a
// lane without elements: ValueError "Cannot compute median of empty array"
// (or "... percentile ...").
double order_statistic_all(const ArrayView& x, OrderStatistic which, double q);
F64Array order_statistic_along(const ArrayView& x, std::size_t axis, OrderStatistic which, double q);

}  // namespace th::stats
