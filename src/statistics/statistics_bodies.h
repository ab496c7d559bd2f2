// Argument readings shared by the statistics group's bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th::stats {

// An `axis` parameter resolved against `ndim` axes: None is no axis,
// anything else an integer (the interpreter's conversion error, noted for
// the parameter); ValueError "Axis out of bounds" for an axis that names
// none (every axis of a 0-d array).
std::optional<std::size_t> resolved_axis_arg(const Param& p, std::size_t ndim);

// f() with the calling thread detached when `detach` holds; f touches no
// Python object.
template <class F>
auto maybe_detached(bool detach, const F& f) {
    return detach ? run_detached(f) : f();
}

}  // namespace th::stats
