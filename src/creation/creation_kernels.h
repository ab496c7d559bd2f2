// The arrays the creation functions build, from plain numbers: no Python
// object is involved. Every result is row-major and real.
#pragma once

#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::creation {

// n × m zeros with 1.0 where column − row = k.
F64Array eye_matrix(std::uint64_t n, std::uint64_t m, std::int32_t k);

// start + step · i for every i whose value lies before `stop`.
F64Array arange_values(double start, double stop, double step);

// `num` evenly spaced values from `start`; the last one is `stop` when
// `endpoint`, one step short of it otherwise.
F64Array linspace_core(std::uint64_t num, bool endpoint, double start, double stop);
F64Array logspace_values(double start, double stop, std::uint64_t num, double base);
F64Array geomspace_values(double start, double stop, std::uint64_t num);

// One array per 1-D input, each the input spread over the output grid
// (lengths in input order, the first two swapped unless `ij`).
std::vector<F64Array> meshgrid_axes(const std::vector<F64Array>& inputs, bool ij);

}  // namespace th::creation
