// Argument readings shared by the statistics group's bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "binding/binding.h"
#include "core/f64array.h"

namespace th::stats {

// An `axis` argument: absent or None is no axis, anything else an integer
// (the interpreter's conversion error, noted for `axis`).
std::optional<std::int64_t> optional_axis_arg(PyObject* object);
// The same, resolved against `ndim` axes: ValueError "Axis out of bounds"
// for an axis that names none (every axis of a 0-d array).
std::optional<std::size_t> resolved_axis_arg(PyObject* object, std::size_t ndim);
// A boolean parameter: only a bool is taken.
// A float parameter: an exact float as is, else the interpreter's conversion.

// f() with the calling thread detached when `detach` holds; f touches no
// Python object.
template <class F>
auto maybe_detached(bool detach, const F& f) {
    if (!detach) return f();
    Detached section;
    return f();
}

}  // namespace th::stats
