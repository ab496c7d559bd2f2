// The elementwise engine behind every two-operand function and operator.
//
// One driver, many element functors (kernels.h): broadcast_binary<Op> takes
// two real operands and picks its path by their shapes,
//   - equal shapes: the operands are walked where they lie;
//   - one operand zero-dimensional: its value s is applied to every element
//     of the other (s op x or x op s, the side is kept);
//   - otherwise: both are read through broadcast strides (0 on stretched axes);
// and a serial or a parallel pass by the element count of the result.
// scalar_binary<Op> serves an array with a Python number, map_elements<F>
// the one-operand maps. A new operation is a functor, e.g.
//
//     struct Hypot { double operator()(double a, double b) const noexcept; };
//     F64Array r = broadcast_binary<Hypot>(x1.view(), x2.view());
//
// A functor may carry fixed parameters as members (a tolerance pair); pass
// the object as the last argument. Every variant evaluates the same functor,
// so the value at an index never depends on the path, the pass or the pool.
//
// Nothing here touches Python; the drivers run attached or detached alike,
// and their parallel pieces run on the worker pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <immintrin.h>

#include "core/f64array.h"
#include "core/layout.h"
#include "core/nd_walk.h"
#include "core/pool.h"

namespace th {

// Results of at least this many elements are computed on the worker pool.
inline constexpr std::size_t kBinaryParallelThreshold = std::size_t{1} << 18;
// Elements per piece of a parallel pass. A constant, so the cut never
// depends on the number of threads; large enough that a piece is worth a
// task, small enough to balance 8 workers over 2^18 elements.
inline constexpr std::size_t kElementwiseGrain = std::size_t{1} << 15;

// Results of at least this many bytes are written with streaming stores:
// they cannot stay in the last-level cache (32 MiB on the machines we run
// on) anyway, and a streaming store skips reading each destination line
// before overwriting it, a third of the memory traffic of `a + b`.
inline constexpr std::size_t kStreamingThresholdBytes = std::size_t{32} << 20;

// Which words a failure to broadcast takes: the real driver's, or the
// complex path's ("operands could not be broadcast together ...").
enum class BroadcastWording : unsigned char { Driver, Complex };

// The common shape of two operands (shapes aligned at their last axes);
// ValueError "Incompatible shapes for broadcasting: [..] and [..]" (or the
// complex wording), or "Broadcasting failed" when the non-zero lengths of the
// result multiply beyond a signed size.
Shape broadcast_shape(const Shape& a, const Shape& b, BroadcastWording wording);

// Strides that read an operand of `shape` under the larger `result` shape:
// its own strides, 0 on stretched and on missing leading axes.
Strides broadcast_strides(const Shape& shape, const Strides& strides, const Shape& result);

// The layout class of a broadcast operand. Broadcast results take their
// memory order from row-major copies of the operands seen under the result
// shape, whatever the operands' own layout; this classifies that view
// without making the copy.
LayoutClass broadcast_layout(const Shape& shape, const Shape& result);

enum class ScalarSide : unsigned char { Left, Right };

namespace detail {

// A restrict-qualified run of one output element per step; the common
// stride patterns get a loop of their own so the compiler vectorises them.
template <class Op>
[[gnu::always_inline]] inline void binary_loops(const Op& op, double* __restrict out, const double* __restrict a,
                                                std::ptrdiff_t sa, const double* __restrict b, std::ptrdiff_t sb,
                                                std::size_t n) noexcept {
    if (sa == 1 && sb == 1) {
        for (std::size_t i = 0; i < n; ++i) out[i] = op(a[i], b[i]);
    } else if (sa == 1 && sb == 0) {
        const double y = *b;
        for (std::size_t i = 0; i < n; ++i) out[i] = op(a[i], y);
    } else if (sa == 0 && sb == 1) {
        const double x = *a;
        for (std::size_t i = 0; i < n; ++i) out[i] = op(x, b[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = op(a[static_cast<std::ptrdiff_t>(i) * sa], b[static_cast<std::ptrdiff_t>(i) * sb]);
    }
}

template <class F>
[[gnu::always_inline]] inline void unary_loops(const F& f, double* __restrict out, const double* __restrict x,
                                               std::ptrdiff_t sx, std::size_t n) noexcept {
    if (sx == 1) {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = f(x[static_cast<std::ptrdiff_t>(i) * sx]);
    }
}

// The loops are compiled a second time for AVX2 and chosen at run time:
// wider lanes carry the same IEEE operations (no fused multiply-add, which
// AVX2 alone does not include), so every value keeps its bits.
extern const bool kHasAvx2;

// Streaming runs are computed a block at a time into a buffer that stays in
// the first-level cache and then copied out with non-temporal stores, so the
// arithmetic is the same vectorised loop as for ordinary stores and only the
// way memory is written differs. 2 KiB per block; a multiple of 8 doubles so
// that every store of a block is a whole aligned vector.
inline constexpr std::size_t kStreamBlock = 256;

// Whether a run of n outputs at out is written with streaming stores: only a
// long run at a cache-line boundary (the start of a fresh result, or of a
// fixed piece of one), so every store is aligned and the lines are whole.
inline bool streamable(const double* out, std::size_t n) noexcept {
    return n >= kStreamBlock && reinterpret_cast<std::uintptr_t>(out) % 64 == 0;
}

[[gnu::target("avx2")]] inline void stream_block_avx2(double* out, const double* block) noexcept {
    for (std::size_t i = 0; i < kStreamBlock; i += 4) _mm256_stream_pd(out + i, _mm256_load_pd(block + i));
}
inline void stream_block_sse2(double* out, const double* block) noexcept {
    for (std::size_t i = 0; i < kStreamBlock; i += 2) _mm_stream_pd(out + i, _mm_load_pd(block + i));
}

// compute(dst, i, m) writes outputs i..i+m into dst. Whole blocks go through
// the buffer and out by streaming stores, the short tail is written in
// place; the fence orders the streaming stores before the piece counts as
// done, so the caller (or the thread that joins the pool) sees every value.
template <class Compute, class StoreBlock>
[[gnu::always_inline]] inline void streamed(Compute&& compute, StoreBlock&& store_block, double* out,
                                            std::size_t n) noexcept {
    alignas(64) double block[kStreamBlock];
    std::size_t i = 0;
    for (; i + kStreamBlock <= n; i += kStreamBlock) {
        compute(block, i, kStreamBlock);
        store_block(out + i, block);
    }
    compute(out + i, i, n - i);
    _mm_sfence();
}

template <class Op>
[[gnu::target("avx2")]] void binary_loops_avx2(const Op& op, double* out, const double* a, std::ptrdiff_t sa,
                                               const double* b, std::ptrdiff_t sb, std::size_t n) noexcept {
    binary_loops(op, out, a, sa, b, sb, n);
}
template <class F>
[[gnu::target("avx2")]] void unary_loops_avx2(const F& f, double* out, const double* x, std::ptrdiff_t sx,
                                              std::size_t n) noexcept {
    unary_loops(f, out, x, sx, n);
}

// The streamed variants; the lambdas are forced inline so their loops are
// compiled for the instruction set of the function that holds them.
#define TH_BINARY_STREAMED(STORE_BLOCK)                                                                     \
    streamed(                                                                                              \
        [&](double* dst, std::size_t i, std::size_t m) __attribute__((always_inline)) {                    \
            const auto at = static_cast<std::ptrdiff_t>(i);                                                \
            binary_loops(op, dst, a + at * sa, sa, b + at * sb, sb, m);                                    \
        },                                                                                                 \
        STORE_BLOCK, out, n)
#define TH_UNARY_STREAMED(STORE_BLOCK)                                                                      \
    streamed(                                                                                              \
        [&](double* dst, std::size_t i, std::size_t m) __attribute__((always_inline)) {                    \
            unary_loops(f, dst, x + static_cast<std::ptrdiff_t>(i) * sx, sx, m);                           \
        },                                                                                                 \
        STORE_BLOCK, out, n)

template <class Op>
[[gnu::target("avx2")]] void binary_streamed_avx2(const Op& op, double* out, const double* a, std::ptrdiff_t sa,
                                                  const double* b, std::ptrdiff_t sb, std::size_t n) noexcept {
    TH_BINARY_STREAMED(stream_block_avx2);
}
template <class Op>
void binary_streamed_sse2(const Op& op, double* out, const double* a, std::ptrdiff_t sa, const double* b,
                          std::ptrdiff_t sb, std::size_t n) noexcept {
    TH_BINARY_STREAMED(stream_block_sse2);
}
template <class F>
[[gnu::target("avx2")]] void unary_streamed_avx2(const F& f, double* out, const double* x, std::ptrdiff_t sx,
                                                 std::size_t n) noexcept {
    TH_UNARY_STREAMED(stream_block_avx2);
}
template <class F>
void unary_streamed_sse2(const F& f, double* out, const double* x, std::ptrdiff_t sx, std::size_t n) noexcept {
    TH_UNARY_STREAMED(stream_block_sse2);
}
#undef TH_BINARY_STREAMED
#undef TH_UNARY_STREAMED

// One contiguous run of outputs; `stream`: the whole result is past the
// streaming threshold, so a long aligned run is written with streaming stores.
template <class Op>
inline void binary_run(const Op& op, double* out, const double* a, std::ptrdiff_t sa, const double* b,
                       std::ptrdiff_t sb, std::size_t n, bool stream = false) noexcept {
    if (stream && streamable(out, n)) {
        if (kHasAvx2)
            binary_streamed_avx2(op, out, a, sa, b, sb, n);
        else
            binary_streamed_sse2(op, out, a, sa, b, sb, n);
    } else if (kHasAvx2) {
        binary_loops_avx2(op, out, a, sa, b, sb, n);
    } else {
        binary_loops(op, out, a, sa, b, sb, n);
    }
}
template <class F>
inline void unary_run(const F& f, double* out, const double* x, std::ptrdiff_t sx, std::size_t n,
                      bool stream = false) noexcept {
    if (stream && streamable(out, n)) {
        if (kHasAvx2)
            unary_streamed_avx2(f, out, x, sx, n);
        else
            unary_streamed_sse2(f, out, x, sx, n);
    } else if (kHasAvx2) {
        unary_loops_avx2(f, out, x, sx, n);
    } else {
        unary_loops(f, out, x, sx, n);
    }
}

// Whether a result of n elements is written with streaming stores.
inline bool streams(std::size_t n) noexcept { return n * sizeof(double) >= kStreamingThresholdBytes; }

// Walks K views of one shape in the memory order of the result (view 0):
// for a column-major result the axes are taken last to first, so the
// output is written as one ascending run wherever the inputs allow it.
template <std::size_t K, class Inner>
void lockstep(const Shape& shape, const std::array<const Strides*, K>& strides, std::array<double*, K> origins,
              Order order, bool parallel, Inner&& inner) {
    WalkPlan<K> plan;
    if (order == Order::Column && shape.size() > 1) {
        Shape reversed(shape.size());
        for (std::size_t d = 0; d < shape.size(); ++d) reversed[d] = shape[shape.size() - 1 - d];
        std::array<Strides, K> flipped;
        std::array<const Strides*, K> pointers;
        for (std::size_t j = 0; j < K; ++j) {
            const Strides& s = *strides[j];
            flipped[j].resize(s.size());
            for (std::size_t d = 0; d < s.size(); ++d) flipped[j][d] = s[s.size() - 1 - d];
            pointers[j] = &flipped[j];
        }
        plan = plan_walk<K>(reversed, pointers);
    } else {
        plan = plan_walk<K>(shape, strides);
    }
    const std::size_t n = F64Array::size_of(shape);
    if (parallel) {
        pool::parallel_for(n, kElementwiseGrain,
                           [&](std::size_t begin, std::size_t end) { walk_range<K>(plan, origins, begin, end, inner); });
    } else {
        walk_range<K>(plan, origins, 0, n, inner);
    }
}

// One pass of op over two views of `shape` into a new array of `order`.
// `flat`: both views are contiguous in that order, so the three buffers are
// walked as one run with no index arithmetic.
template <class Op>
F64Array binary_pass(const Op& op, Shape shape, Order order, const double* a, const Strides& sa, const double* b,
                     const Strides& sb, bool flat = false) {
    F64Array out = uninitialized_in(order, std::move(shape));
    const bool parallel = out.size() >= kBinaryParallelThreshold;
    const bool stream = streams(out.size());
    if (flat) {
        double* o = out.origin();
        if (!parallel) {
            binary_run(op, o, a, 1, b, 1, out.size(), stream);
        } else {
            pool::parallel_for(out.size(), kElementwiseGrain, [&](std::size_t begin, std::size_t end) {
                binary_run(op, o + begin, a + begin, 1, b + begin, 1, end - begin, stream);
            });
        }
        return out;
    }
    lockstep<3>(out.shape(), {&out.strides(), &sa, &sb}, {out.origin(), writable(a), writable(b)}, order, parallel,
                [&op, stream](std::array<double*, 3> p, std::array<std::ptrdiff_t, 3> s, std::size_t count) {
                    binary_run(op, p[0], p[1], s[1], p[2], s[2], count, stream && s[0] == 1);
                });
    return out;
}

// One pass of f over one view into a new array of `order`.
template <class F>
F64Array unary_pass(const F& f, const ArrayView& x, Order order, bool parallel) {
    F64Array out = uninitialized_in(order, x.shape);
    const bool stream = parallel && streams(out.size());
    lockstep<2>(out.shape(), {&out.strides(), &x.strides}, {out.origin(), writable(x.origin)}, order, parallel,
                [&f, stream](std::array<double*, 2> p, std::array<std::ptrdiff_t, 2> s, std::size_t count) {
                    unary_run(f, p[0], p[1], s[1], count, stream && s[0] == 1);
                });
    return out;
}

// A value applied beside every element, on the side it was given.
template <class Op, ScalarSide Side>
struct WithScalar {
    Op op;
    double s;
    [[gnu::always_inline]] double operator()(double x) const noexcept {
        return Side == ScalarSide::Left ? op(s, x) : op(x, s);
    }
};

}  // namespace detail

// The serial map of one array: a dense operand (its elements fill one block
// in some axis order) is mapped in memory order and the result keeps its
// strides; any other operand is read in logical row-major order into a
// row-major result.
template <class F>
F64Array map_elements(const ArrayView& x, const F& f) {
    std::ptrdiff_t lowest = 0;
    if (is_dense_block(x.shape, x.strides, lowest)) {
        F64Array out = F64Array::uninitialized_like(x);
        detail::unary_run(f, out.storage(), x.origin + lowest, 1, out.size());
        return out;
    }
    return detail::unary_pass(f, x, Order::Row, false);
}

// An array with one value s on the given side: s op x or x op s for every
// element x. Serial below the threshold (map_elements), otherwise on the
// pool with the result ordered by the operand's layout class.
template <class Op>
F64Array scalar_binary(const ArrayView& x, double s, ScalarSide side, const Op& op = Op{}) {
    auto run = [&](const auto& f) {
        if (x.size() < kBinaryParallelThreshold) return map_elements(x, f);
        LayoutClass layout = classify_layout(x.shape, x.strides);
        return detail::unary_pass(f, x, collected_order(&layout, 1), true);
    };
    if (side == ScalarSide::Left) return run(detail::WithScalar<Op, ScalarSide::Left>{op, s});
    return run(detail::WithScalar<Op, ScalarSide::Right>{op, s});
}

// op(a, b) elementwise with broadcasting; a is always the left operand.
template <class Op>
F64Array broadcast_binary(const ArrayView& a, const ArrayView& b, const Op& op = Op{}) {
    if (a.shape == b.shape) {
        LayoutClass classes[2] = {classify_layout(a.shape, a.strides), classify_layout(b.shape, b.strides)};
        const bool flat = (classes[0].row && classes[1].row) || (classes[0].column && classes[1].column);
        return detail::binary_pass(op, a.shape, collected_order(classes, 2), a.origin, a.strides, b.origin,
                                   b.strides, flat);
    }
    if (a.ndim() == 0) return scalar_binary(b, *a.origin, ScalarSide::Left, op);
    if (b.ndim() == 0) return scalar_binary(a, *b.origin, ScalarSide::Right, op);
    Shape shape = broadcast_shape(a.shape, b.shape, BroadcastWording::Driver);
    LayoutClass classes[2] = {broadcast_layout(a.shape, shape), broadcast_layout(b.shape, shape)};
    Strides sa = broadcast_strides(a.shape, a.strides, shape);
    Strides sb = broadcast_strides(b.shape, b.strides, shape);
    Order order = collected_order(classes, 2);
    return detail::binary_pass(op, std::move(shape), order, a.origin, sa, b.origin, sb);
}

}  // namespace th
