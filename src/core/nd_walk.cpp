/*
 * Turns a shape and the strides of several operands into a short list of merged axes, then hands
 * the kernel one strided run after another with all operands kept in step. walk_lockstep picks the
 * axis order, plans once and cuts the positions into pieces; walk_runs chooses the loop for the
 * operand count, and that loop can start at any position.
 */
#include "core/nd_walk.h"

#include "core/pool.h"

namespace th {

WalkPlan plan_walk(const Shape& shape, const Strides* const* strides, std::size_t operands) {
    WalkPlan plan;
    plan.operands = operands;
    std::ptrdiff_t along[kMaxWalkOperands] = {};
    // An empty walk visits nothing, and its other axes may be too long for
    // the stride products below to exist: one axis of length 0 stands for it.
    for (std::size_t length : shape) {
        if (length == 0) {
            plan.add_axis(0, along);
            return plan;
        }
    }
    for (std::size_t d = 0; d < shape.size(); ++d) {
        // A stride along an axis of length 1 is never taken, so it must not keep its neighbours
        // from merging.
        if (shape[d] == 1) continue;
        for (std::size_t j = 0; j < operands; ++j) along[j] = (*strides[j])[d];
        if (!plan.shape.empty()) {
            std::ptrdiff_t* last = plan.steps.end() - operands;
            // Axes merge when one outer step equals a full pass of the inner axis in every
            // operand: strides {12, 4, 1} over {2, 3, 4} collapse to 24 elements of step 1.
            bool chained = true;
            for (std::size_t j = 0; j < operands; ++j)
                if (last[j] != along[j] * static_cast<std::ptrdiff_t>(shape[d])) chained = false;
            if (chained) {
                plan.shape.back() *= shape[d];
                for (std::size_t j = 0; j < operands; ++j) last[j] = along[j];
                continue;
            }
        }
        plan.add_axis(shape[d], along);
    }
    return plan;
}

namespace {

// The walk for a fixed number of operands, so the per-run pointer updates
// are unrolled; instantiated once for each count up to kMaxWalkOperands.
template <std::size_t K>
void walk_runs_of(const WalkPlan& plan, double* const* origins, std::size_t begin, std::size_t end,
                  RunKernel kernel) {
    const std::size_t nd = plan.shape.size();
    std::ptrdiff_t inner_strides[K] = {};
    double* row[K];  // the start of the current row in each operand
    for (std::size_t j = 0; j < K; ++j) row[j] = origins[j];
    if (nd == 0) {  // every axis had length 1: one element
        kernel(row, inner_strides, 1);
        return;
    }
    const std::ptrdiff_t* steps = plan.steps.data();
    for (std::size_t j = 0; j < K; ++j) inner_strides[j] = steps[(nd - 1) * K + j];
    const std::size_t inner_len = plan.shape[nd - 1];

    SmallVec<std::size_t> index(nd, 0);
    // A walk from the start (every serial one) needs none of the divisions.
    for (std::size_t d = nd, rest = begin; rest && d-- > 0;) {
        // Decoded innermost axis first: position 6 in a {3, 4} plan gives index {1, 2}, so the
        // first run holds at most 2 elements.
        index[d] = rest % plan.shape[d];
        rest /= plan.shape[d];
    }
    // The innermost index is left out, because each run adds its own start to the row pointer.
    for (std::size_t j = 0; j < K; ++j)
        for (std::size_t d = 0; d + 1 < nd; ++d) row[j] += static_cast<std::ptrdiff_t>(index[d]) * steps[d * K + j];

    double* at[K];
    std::size_t position = begin;
    while (position < end) {
        const std::size_t start = index[nd - 1];
        std::size_t run = inner_len - start;
        if (run > end - position) run = end - position;
        for (std::size_t j = 0; j < K; ++j) at[j] = row[j] + static_cast<std::ptrdiff_t>(start) * inner_strides[j];
        kernel(at, inner_strides, run);
        position += run;
        if (position >= end) break;
        index[nd - 1] = 0;
        // Carry into the outer axes.
        for (std::size_t d = nd - 1; d-- > 0;) {
            // An axis that runs out is rewound by its whole length before the next outer one
            // steps, so outer axes {2, 3} go from (0, 2) to (1, 0).
            for (std::size_t j = 0; j < K; ++j) row[j] += steps[d * K + j];
            if (++index[d] < plan.shape[d]) break;
            for (std::size_t j = 0; j < K; ++j) row[j] -= static_cast<std::ptrdiff_t>(plan.shape[d]) * steps[d * K + j];
            index[d] = 0;
        }
    }
}

}  // namespace

void walk_runs(const WalkPlan& plan, double* const* origins, std::size_t begin, std::size_t end, RunKernel kernel) {
    // walk_runs_of relies on a nonempty range: with no axes left it calls the kernel for one
    // element without looking at begin or end.
    if (begin >= end) return;
    switch (plan.operands) {
        case 1: return walk_runs_of<1>(plan, origins, begin, end, kernel);
        case 2: return walk_runs_of<2>(plan, origins, begin, end, kernel);
        case 3: return walk_runs_of<3>(plan, origins, begin, end, kernel);
        case 4: return walk_runs_of<4>(plan, origins, begin, end, kernel);
        case 5: return walk_runs_of<5>(plan, origins, begin, end, kernel);
        default: break;
    }
    // A larger kMaxWalkOperands needs its own case here; the assertion stops the build until then.
    static_assert(kMaxWalkOperands == 6);
    TH_CHECK(plan.operands == 6, "walk of an unsupported number of operands");
    walk_runs_of<6>(plan, origins, begin, end, kernel);
}

void walk_lockstep(const Shape& shape, const Strides* const* strides, double* const* origins, std::size_t operands,
                   Order order, bool parallel, std::size_t grain, RunKernel kernel) {
    auto plan_in_order = [&] {
        if (order != Order::Column || shape.size() < 2) return plan_walk(shape, strides, operands);
        const std::size_t nd = shape.size();
        // Reversing every operand alike keeps the elements paired: {2, 3} with column-major
        // strides {1, 2} becomes {3, 2} with {2, 1}, which merges into one run of 6.
        Shape reversed(nd);
        for (std::size_t d = 0; d < nd; ++d) reversed[d] = shape[nd - 1 - d];
        Strides flipped[kMaxWalkOperands];
        const Strides* pointers[kMaxWalkOperands];
        for (std::size_t j = 0; j < operands; ++j) {
            const Strides& s = *strides[j];
            flipped[j].resize(nd);
            for (std::size_t d = 0; d < nd; ++d) flipped[j][d] = s[nd - 1 - d];
            pointers[j] = &flipped[j];
        }
        return plan_walk(reversed, pointers, operands);
    };
    const WalkPlan plan = plan_in_order();
    // Positions count along the planned axis order, and each walk_runs call keeps its own index
    // and pointers, so pieces may run in any order.
    pool::for_pieces(F64Array::size_of(shape), grain, parallel,
                     [&](std::size_t begin, std::size_t end) { walk_runs(plan, origins, begin, end, kernel); });
}

}  // namespace th
