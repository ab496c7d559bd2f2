// Walking several operands of one shape together in logical row-major
// order. Axes that every operand can step through as one (its strides chain
// up) are merged first, so a contiguous pair of arrays is walked as one flat
// run and the inner loop is a plain strided loop the compiler vectorises.
//
// The walk is compiled once: it is an ordinary function over strides that
// hands each contiguous run to a RunKernel, a function pointer and its
// context. Only the run loop is instantiated per operation, so a new
// operation costs one loop, not one more copy of the walk.
#pragma once

#include <array>
#include <cstddef>

#include "core/f64array.h"
#include "core/layout.h"

namespace th {

// The most operands one walk carries: a complex binary operation reads two
// parts of each operand and writes two parts.
inline constexpr std::size_t kMaxWalkOperands = 6;

// One contiguous run: the address of its first element in every operand,
// every operand's step, and the number of elements.
using RunFn = void (*)(const void* context, double* const* at, const std::ptrdiff_t* steps, std::size_t count);

struct RunKernel {
    RunFn run;
    const void* context;
    void operator()(double* const* at, const std::ptrdiff_t* steps, std::size_t count) const {
        run(context, at, steps, count);
    }
};

// A callable f(at, steps, count) seen as a RunKernel; f must outlive it.
template <class F>
RunKernel run_kernel(const F& f) noexcept {
    return RunKernel{[](const void* context, double* const* at, const std::ptrdiff_t* steps, std::size_t count) {
                         (*static_cast<const F*>(context))(at, steps, count);
                     },
                     &f};
}

// The axes a walk steps through and every operand's step along each, kept
// axis by axis in one small block.
struct WalkPlan {
    std::size_t operands = 0;
    SmallVec<std::size_t> shape;
    SmallVec<std::ptrdiff_t, 24> steps;  // operand j along axis d at d * operands + j

    std::ptrdiff_t step(std::size_t j, std::size_t d) const noexcept { return steps[d * operands + j]; }
    // Appends an axis of `length` with the operands' steps along it.
    void add_axis(std::size_t length, const std::ptrdiff_t* operand_steps) {
        shape.push_back(length);
        for (std::size_t j = 0; j < operands; ++j) steps.push_back(operand_steps[j]);
    }
};

// Drops axes of length 1 and merges neighbouring axes that all operands
// traverse with chained strides.
WalkPlan plan_walk(const Shape& shape, const Strides* const* strides, std::size_t operands);

// Calls kernel for every run of the logical row-major positions
// [begin, end) along the innermost planned axis.
void walk_runs(const WalkPlan& plan, double* const* origins, std::size_t begin, std::size_t end, RunKernel kernel);

// The elementwise drivers' walk: operand 0 is the result, whose memory
// `order` decides the walk's axis order (last to first for a column-major
// result, so it is written as one ascending run wherever the inputs allow);
// with `parallel` the result positions are cut into fixed pieces of `grain`
// on the worker pool, each piece first touching its own part of the result.
void walk_lockstep(const Shape& shape, const Strides* const* strides, double* const* origins, std::size_t operands,
                   Order order, bool parallel, std::size_t grain, RunKernel kernel);

// The same with the operands as arrays and the run as any callable taking
// (std::array<double*, K> at, std::array<std::ptrdiff_t, K> steps, count).
template <std::size_t K, class Inner>
void walk_range(const WalkPlan& plan, std::array<double*, K> origins, std::size_t begin, std::size_t end,
                Inner&& inner) {
    static_assert(K <= kMaxWalkOperands);
    auto run = [&inner](double* const* at, const std::ptrdiff_t* steps, std::size_t count) {
        std::array<double*, K> a;
        std::array<std::ptrdiff_t, K> s;
        for (std::size_t j = 0; j < K; ++j) {
            a[j] = at[j];
            s[j] = steps[j];
        }
        inner(a, s, count);
    };
    walk_runs(plan, origins.data(), begin, end, run_kernel(run));
}

template <std::size_t K>
WalkPlan plan_walk(const Shape& shape, const std::array<const Strides*, K>& strides) {
    static_assert(K <= kMaxWalkOperands);
    return plan_walk(shape, strides.data(), K);
}

template <std::size_t K, class Inner>
void walk_all(const Shape& shape, const std::array<const Strides*, K>& strides, std::array<double*, K> origins,
              Inner&& inner) {
    walk_range<K>(plan_walk<K>(shape, strides), origins, 0, F64Array::size_of(shape), inner);
}

// Input pointers travel through the walker as double*; only outputs are written.
inline double* writable(const double* p) noexcept { return const_cast<double*>(p); }

}  // namespace th
