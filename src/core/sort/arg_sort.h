// The stable order of doubles by the f64 ordering (core/sort/keys.h), as
// input positions: argsort's result. The order is unique, so any way of
// reaching it gives the same bytes, at any pool size and on any vector path.
#pragma once

#include <cstddef>

#include "core/sort/route.h"

namespace th::sort {

// order[i] = the input position of the value that the stable order puts at
// i, as a double; order must not overlap values. The work may go to a
// pool of `threads` (one: this thread alone), by the chooser's route
// (route.h), which it returns. Beside the result it holds a working buffer
// of five bytes per value at most (below 2^32 values).
Route argsort_f64(const double* values, std::size_t n, double* order, std::size_t threads);

}  // namespace th::sort
