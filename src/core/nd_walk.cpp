#include "core/nd_walk.h"

#include "core/pool.h"

namespace th {

WalkPlan plan_walk(const Shape& shape, const Strides* const* strides, std::size_t operands) {
    WalkPlan plan;
    plan.operands = operands;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        if (shape[d] == 1) continue;
        if (!plan.shape.empty()) {
            bool chained = true;
            for (std::size_t j = 0; j < operands; ++j)
                if (plan.strides[j].back() != (*strides[j])[d] * static_cast<std::ptrdiff_t>(shape[d]))
                    chained = false;
            if (chained) {
                plan.shape.back() *= shape[d];
                for (std::size_t j = 0; j < operands; ++j) plan.strides[j].back() = (*strides[j])[d];
                continue;
            }
        }
        plan.shape.push_back(shape[d]);
        for (std::size_t j = 0; j < operands; ++j) plan.strides[j].push_back((*strides[j])[d]);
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
    for (std::size_t j = 0; j < K; ++j) inner_strides[j] = plan.strides[j][nd - 1];
    const std::size_t inner_len = plan.shape[nd - 1];

    SmallVec<std::size_t> index(nd, 0);
    std::size_t rest = begin;
    for (std::size_t d = nd; d-- > 0;) {
        index[d] = rest % plan.shape[d];
        rest /= plan.shape[d];
    }
    for (std::size_t j = 0; j < K; ++j)
        for (std::size_t d = 0; d + 1 < nd; ++d) row[j] += static_cast<std::ptrdiff_t>(index[d]) * plan.strides[j][d];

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
            for (std::size_t j = 0; j < K; ++j) row[j] += plan.strides[j][d];
            if (++index[d] < plan.shape[d]) break;
            for (std::size_t j = 0; j < K; ++j) row[j] -= static_cast<std::ptrdiff_t>(plan.shape[d]) * plan.strides[j][d];
            index[d] = 0;
        }
    }
}

}  // namespace

void walk_runs(const WalkPlan& plan, double* const* origins, std::size_t begin, std::size_t end, RunKernel kernel) {
    if (begin >= end) return;
    switch (plan.operands) {
        case 1: return walk_runs_of<1>(plan, origins, begin, end, kernel);
        case 2: return walk_runs_of<2>(plan, origins, begin, end, kernel);
        case 3: return walk_runs_of<3>(plan, origins, begin, end, kernel);
        case 4: return walk_runs_of<4>(plan, origins, begin, end, kernel);
        case 5: return walk_runs_of<5>(plan, origins, begin, end, kernel);
        default: break;
    }
    static_assert(kMaxWalkOperands == 6);
    TH_CHECK(plan.operands == 6, "walk of an unsupported number of operands");
    walk_runs_of<6>(plan, origins, begin, end, kernel);
}

void walk_lockstep(const Shape& shape, const Strides* const* strides, double* const* origins, std::size_t operands,
                   Order order, bool parallel, std::size_t grain, RunKernel kernel) {
    WalkPlan plan;
    if (order == Order::Column && shape.size() > 1) {
        const std::size_t nd = shape.size();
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
        plan = plan_walk(reversed, pointers, operands);
    } else {
        plan = plan_walk(shape, strides, operands);
    }
    pool::for_pieces(F64Array::size_of(shape), grain, parallel,
                     [&](std::size_t begin, std::size_t end) { walk_runs(plan, origins, begin, end, kernel); });
}

}  // namespace th
