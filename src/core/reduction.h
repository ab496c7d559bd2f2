// Deterministic reductions. The positions [0, n) are cut into chunks of
// kReductionChunk, or of another constant the caller names; each chunk
// gives one partial result, and the partials are combined in chunk order,
// first to last. The cut never depends on the number of threads, and the
// serial path computes the very same chunks, so a reduction gives the same
// bits serially and on a pool of any size. Partials are never accumulated
// in the order tasks finish.
//
//     double total = reduce_chunks(n, kReductionParallelThreshold, 0.0,
//         [&](std::size_t begin, std::size_t end) {
//             double s = x[begin];
//             for (std::size_t i = begin + 1; i < end; ++i) s += x[i];
//             return s;
//         },
//         [](double a, double b) { return a + b; });
//
// reduce_elements does the same over the elements of a view in logical
// row-major order, whatever its memory layout, so equal arrays in
// different layouts reduce to the same bits.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "core/f64array.h"
#include "core/nd_walk.h"
#include "core/pool.h"

namespace th {

// Positions per chunk: 64 KiB of doubles, so a chunk's elements stay in the
// second-level cache while its partial is computed.
inline constexpr std::size_t kReductionChunk = std::size_t{1} << 13;
// Chunks per pool task, a constant too: four chunks are worth a handoff.
inline constexpr std::size_t kChunksPerTask = 4;
// Positions a pool task takes at least, in whole chunks, whatever their length.
inline constexpr std::size_t kPositionsPerTask = kChunksPerTask * kReductionChunk;
// Reductions of at least this many positions pay for the pool when each
// element is cheap (a sum, a maximum).
inline constexpr std::size_t kReductionParallelThreshold = std::size_t{1} << 18;

// partial(begin, end) for every chunk, combined as combine(acc, partial) in
// chunk order starting from the first chunk's partial; `identity` is the
// result of reducing nothing (n == 0) and is never combined with a partial,
// so a sum of one -0.0 stays -0.0. On the pool from `parallel_threshold`
// positions up, in tasks of kPositionsPerTask positions. A partial that
// pays a start-up cost in every chunk (a position search finds its first
// candidates again) asks for longer chunks as `Chunk`, so that it pays
// rarely.
template <std::size_t Chunk = kReductionChunk, class T, class Partial, class Combine>
T reduce_chunks(std::size_t n, std::size_t parallel_threshold, T identity, const Partial& partial,
                const Combine& combine) {
    static_assert(Chunk > 0, "a chunk holds at least one position");
    constexpr std::size_t chunks_per_task = Chunk < kPositionsPerTask ? kPositionsPerTask / Chunk : 1;
    if (n == 0) return identity;
    const std::size_t chunks = (n + Chunk - 1) / Chunk;
    if (chunks == 1) return partial(std::size_t{0}, n);
    // An array rather than a vector: a vector<bool> packs its elements, and
    // tasks writing neighbouring partials would then race.
    std::unique_ptr<T[]> partials(new T[chunks]);
    pool::for_pieces(chunks, chunks_per_task, n >= parallel_threshold, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            const std::size_t begin = c * Chunk;
            partials[c] = partial(begin, n - begin < Chunk ? n : begin + Chunk);
        }
    });
    T result = std::move(partials[0]);
    for (std::size_t c = 1; c < chunks; ++c) result = combine(std::move(result), std::move(partials[c]));
    return result;
}

// The elements of a view at logical row-major positions [begin, end), run
// by run: each(p, step, count) for every contiguous run, in order.
class ViewChunk {
public:
    ViewChunk(const WalkPlan& plan, const double* origin, std::size_t begin, std::size_t end) noexcept
        : plan_(plan), origin_(origin), begin_(begin), end_(end) {}

    std::size_t begin() const noexcept { return begin_; }
    std::size_t end() const noexcept { return end_; }

    template <class Each>
    void for_each_run(const Each& each) const {
        auto run = [&each](double* const* at, const std::ptrdiff_t* steps, std::size_t count) {
            each(static_cast<const double*>(at[0]), steps[0], count);
        };
        double* origin = writable(origin_);
        walk_runs(plan_, &origin, begin_, end_, run_kernel(run));
    }

private:
    const WalkPlan& plan_;
    const double* origin_;
    std::size_t begin_;
    std::size_t end_;
};

// reduce_chunks over the elements of a view: partial(const ViewChunk&)
// gives a chunk's partial from its runs.
template <class T, class Partial, class Combine>
T reduce_elements(const ArrayView& x, std::size_t parallel_threshold, T identity, const Partial& partial,
                  const Combine& combine) {
    const WalkPlan plan = plan_walk<1>(x.shape, {&x.strides});
    return reduce_chunks(
        x.size(), parallel_threshold, std::move(identity),
        [&](std::size_t begin, std::size_t end) { return partial(ViewChunk(plan, x.origin, begin, end)); }, combine);
}

}  // namespace th
