// The six comparisons of two values of either kind, one rule for the
// operators and the comparison functions alike: a complex operand on either
// side compares both parts (ops::ComplexEqual and the others), a real
// operand counting as one with zero imaginary parts; two real operands take
// the real functors (ops::Equal and the others).
#pragma once

#include "core/complex_ops.h"
#include "core/f64array.h"
#include "core/functors.h"

namespace th {

// run(f) with f the real functor of `op`.
template <class Run>
decltype(auto) with_comparison(Comparison op, Run&& run) {
    switch (op) {
        case Comparison::Less: return run(ops::Less{});
        case Comparison::LessEqual: return run(ops::LessEqual{});
        case Comparison::Equal: return run(ops::Equal{});
        case Comparison::NotEqual: return run(ops::NotEqual{});
        case Comparison::Greater: return run(ops::Greater{});
        case Comparison::GreaterEqual: break;
    }
    return run(ops::GreaterEqual{});
}

// a op b with broadcasting, a real result either way. Complex operands run
// serially on the calling thread; real ones on the broadcast driver, which
// takes the pool from its threshold on. Shapes that do not broadcast fail
// with the real driver's wording ("Incompatible shapes ...").
F64Array compare_values(const NdArray& a, const NdArray& b, Comparison op);

}  // namespace th
