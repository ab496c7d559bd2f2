// The driver of one-operand maps: f(x) for every element of one array.
// A new map is a functor and a threshold:
//
//     struct Cube { double operator()(double x) const noexcept { return x * x * x; } };
//     F64Array r = map_elements(x.view(), Cube{}, kCheapMapThreshold);
//
// Below its threshold a map runs on the calling thread: a dense operand
// (its elements fill one block in some axis order) is mapped in memory
// order and the result keeps its strides; any other operand is read in
// logical row-major order into a row-major result. From the threshold up it
// runs on the pool in fixed pieces, the result ordered by the operand's
// layout class and each piece written first by the worker that computes it,
// with streaming stores for a result past the cache.
//
// Only the run loop is instantiated per functor (element_loops.h); the
// value at an index is the functor's, whichever path computed it.
#pragma once

#include <cstddef>
#include <limits>

#include "core/element_loops.h"
#include "core/f64array.h"

namespace th {

// Thresholds, in elements, from which a map is worth the pool: the dearer
// each element, the sooner the handoff pays.
inline constexpr std::size_t kTranscendentalMapThreshold = 32768;  // exp, sin, log, ...
inline constexpr std::size_t kSqrtMapThreshold = 49152;
inline constexpr std::size_t kCheapMapThreshold = 262144;  // sign flips, rounding, a product
// Maps that stay on the calling thread at any size.
inline constexpr std::size_t kSerialMap = std::numeric_limits<std::size_t>::max();

// Elements per piece of a pooled map: an eighth of the threshold, so a map
// just past it already feeds eight workers, between 2048 and the binary
// passes' grain. It depends on the threshold alone, never on the number of
// threads.
std::size_t map_grain(std::size_t parallel_threshold) noexcept;

enum class ScalarSide : unsigned char { Left, Right };

namespace detail {
// The one-array pass behind every map: the kernel over the elements of x,
// by the rules above. With a `value`, the kernel is a binary one and reads
// the value through stride 0 on the given side of every element (the
// array-with-a-number operations of broadcast.h).
F64Array map_pass(const ElementKernel& kernel, const ArrayView& x, const double* value, ScalarSide side,
                  std::size_t parallel_threshold);
}  // namespace detail

template <class F>
F64Array map_elements(const ArrayView& x, const F& f, std::size_t parallel_threshold) {
    return detail::map_pass(unary_kernel(f), x, nullptr, ScalarSide::Right, parallel_threshold);
}

}  // namespace th
