// The elementwise engine behind every two-operand function and operator.
//
// One driver, many element functors (functors.h): broadcast_binary<Op> takes
// two real operands and picks its path by their shapes,
//   - equal shapes: the operands are walked where they lie;
//   - one operand zero-dimensional: its value s is applied to every element
//     of the other (s op x or x op s, the side is kept);
//   - otherwise: both are read through broadcast strides (0 on stretched axes);
// and a serial or a parallel pass by the element count of the result.
// scalar_binary<Op> serves an array with a Python number; the one-operand
// maps have their own driver (map.h). A new operation is a functor, e.g.
//
//     struct Hypot { double operator()(double a, double b) const noexcept; };
//     F64Array r = broadcast_binary<Hypot>(x1.view(), x2.view());
//
// A functor may carry fixed parameters as members (a tolerance pair); pass
// the object as the last argument. Every variant evaluates the same functor,
// so the value at an index never depends on the path, the pass or the pool.
//
// Only the contiguous run loop is a template per functor (element_loops.h);
// shapes, layouts, the walk and the pool split are ordinary functions.
// Nothing here touches Python; the drivers run attached or detached alike,
// and their parallel pieces run on the worker pool.
#pragma once

#include <cstddef>

#include "core/element_loops.h"
#include "core/f64array.h"
#include "core/layout.h"
#include "core/map.h"

namespace th {

// Results of at least this many elements are computed on the worker pool.
inline constexpr std::size_t kBinaryParallelThreshold = std::size_t{1} << 18;
// Elements per piece of a parallel pass. A constant, so the cut never
// depends on the number of threads; large enough that a piece is worth a
// task, small enough to balance 8 workers over 2^18 elements.
inline constexpr std::size_t kElementwiseGrain = std::size_t{1} << 15;

// ---------------------------------------------------------------- the broadcasting rule

// The common shape of two shapes aligned at their last axes: each pair of
// lengths is equal, or one of them is 1 and the other is taken. False when
// a pair differs and neither is 1 (out is then unchanged).
bool broadcast_shapes(const Shape& a, const Shape& b, Shape& out);

// Which words a failure to broadcast takes: the real driver's, or the
// complex path's ("operands could not be broadcast together ...").
enum class BroadcastWording : unsigned char { Driver, Complex };

// The common shape of two operands; ValueError "Incompatible shapes for
// broadcasting: [..] and [..]" (or the complex wording), or "Broadcasting
// failed" when the non-zero lengths of the result multiply beyond a signed
// size.
Shape broadcast_shape(const Shape& a, const Shape& b, BroadcastWording wording);

// Strides that read an operand of `shape` under the larger `result` shape:
// its own strides, 0 on stretched and on missing leading axes.
Strides broadcast_strides(const Shape& shape, const Strides& strides, const Shape& result);

// `view` read under `target`, stretched one way: the view may have fewer
// axes, and each of its axes must equal the target's or be 1. False when it
// does not fit.
bool broadcast_view(const ArrayView& view, const Shape& target, ArrayView& out);

// The layout class of a broadcast operand. Broadcast results take their
// memory order from row-major copies of the operands seen under the result
// shape, whatever the operands' own layout; this classifies that view
// without making the copy.
LayoutClass broadcast_layout(const Shape& shape, const Shape& result);

namespace detail {

// The inputs of one elementwise pass (one or two), each a view of the
// pass's shape.
struct PassInputs {
    std::size_t count;
    const double* origins[2];
    const Strides* strides[2];
};

// One pass of a kernel over the inputs into a new array of `shape` in
// `order`. `flat`: every input is contiguous in that order, so the buffers
// are walked as one run with no index arithmetic. With `parallel` the
// result is cut into fixed pieces of `grain` on the pool, each piece
// computed, and so first touched, by the worker that owns it.
F64Array elementwise_pass(const ElementKernel& kernel, Shape shape, Order order, const PassInputs& inputs,
                          bool parallel, std::size_t grain, bool flat = false);

F64Array broadcast_binary(const ArrayView& a, const ArrayView& b, const ElementKernel& op);

}  // namespace detail

// An array with one value s on the given side: s op x or x op s for every
// element x: a map (map.h) with the binary passes' threshold.
template <class Op>
F64Array scalar_binary(const ArrayView& x, double s, ScalarSide side, const Op& op = Op{}) {
    return detail::map_pass(binary_kernel(op), x, &s, side, kBinaryParallelThreshold);
}

// op(a, b) elementwise with broadcasting; a is always the left operand.
template <class Op>
F64Array broadcast_binary(const ArrayView& a, const ArrayView& b, const Op& op = Op{}) {
    return detail::broadcast_binary(a, b, binary_kernel(op));
}

}  // namespace th
