/*
 * Sends a comparison down the complex path when either operand has an imaginary part, otherwise
 * through the real broadcast driver.
 */
#include "core/comparison.h"

#include "core/broadcast.h"

namespace th {

F64Array compare_values(const NdArray& a, const NdArray& b, Comparison op) {
    if (a.is_complex() || b.is_complex()) return complex_compare(complex_operand(a), complex_operand(b), op);
    const ArrayView x = a.data.view(), y = b.data.view();
    return with_comparison(op, [&](auto f) { return broadcast_binary(x, y, f); });
}

}  // namespace th
