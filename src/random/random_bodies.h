// What the random bodies share: reading sizes and parameters, and the two
// roads of a continuous draw (one value from a generator, or a parallel
// fill from one call seed with the interpreter detached).
#pragma once

#include "binding/arrays.h"
#include "binding/declare.h"
#include "random/fill_kernels.h"

namespace th {

// `size`: None gives the empty shape; an integer one length; a tuple or
// list its items. Anything else (a negative int, a float) is ValueError
// "size must be an integer or tuple"; an item that does not convert raises
// its own error.
Shape parse_size(const Param& size);
// The shape of a draw: the lengths among the positional arguments of a
// `*args` row (rand, randn: every one that converts to an unsigned 64-bit
// integer is a length, the others are skipped), else parameter `size_at`
// read by parse_size.
Shape read_shape(const Arguments& args, int size_at);

// The sized road: the parallel fill with the interpreter detached.
template <class Draw>
PyObject* detached_fill(const Shape& shape, std::uint64_t call_seed, const Draw& draw) {
    return wrap_ndarray(run_detached([&] { return random::fill_parallel(shape, call_seed, draw); }));
}

// product(shape) values drawn one after another from `g` (one value,
// zero-dimensional, for the empty shape). The count is checked first.
template <class Draw>
PyObject* serial_draws(random::Rng& g, const Shape& shape, const Draw& draw) {
    random::draw_count(shape);
    F64Array values = F64Array::uninitialized(shape);
    random::draw_each(g, values, draw);
    return wrap_ndarray(std::move(values));
}

inline PyObject* wrap_value(double value) { return wrap_ndarray(random::one_value(value)); }

}  // namespace th
