/*
 * Each test is a search for one deciding element or pair; all but any_nonzero look for a
 * counterexample and negate the answer.
 */
#include "logic/logic_kernels.h"

#include "core/scan.h"

namespace th::logic {

bool all_nonzero(const ArrayView& x) {
    return !any_element(x, [](double v) { return v == 0.0; });
}

bool any_nonzero(const ArrayView& x) {
    return any_element(x, [](double v) { return v != 0.0; });
}

bool arrays_equal(const ArrayView& a, const ArrayView& b) {
    if (a.shape != b.shape) return false;
    // NaN fails ==, so an array holding one is unequal even to itself.
    return !any_pair(a, b, [](double u, double v) { return !(u == v); });
}

bool all_close(const ArrayView& a, const ArrayView& b, const Isclose& test) {
    if (a.size() != b.size()) return false;
    return !any_pair(a, b, [&test](double u, double v) { return !test(u, v); });
}

}  // namespace th::logic
