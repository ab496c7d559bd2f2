/*
 * Copies a stretch of a view into a flat buffer, planning the walk anew on each call.
 */
#include "core/scan.h"

#include "core/nd_walk.h"

namespace th {

void read_positions(const ArrayView& view, std::size_t begin, std::size_t end, double* out) {
    if (begin >= end) return;
    const Strides* strides[] = {&view.strides};
    const WalkPlan plan = plan_walk(view.shape, strides, 1);
    // The cast only fits the walk's pointer type; copy_run just reads through it.
    double* origins[] = {const_cast<double*>(view.origin)};
    double* next = out;
    auto copy_run = [&next](double* const* at, const std::ptrdiff_t* steps, std::size_t count) {
        const double* p = at[0];
        // The index is made signed so that a negative step walks backwards from p.
        for (std::size_t i = 0; i < count; ++i) next[i] = p[static_cast<std::ptrdiff_t>(i) * steps[0]];
        next += count;
    };
    walk_runs(plan, origins, begin, end, run_kernel(copy_run));
}

}  // namespace th
