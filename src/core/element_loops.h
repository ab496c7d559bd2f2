// The contiguous inner loops of the elementwise drivers: the only code that
// is instantiated per element functor. Each one is a RunFn (nd_walk.h), so
// the walk, the broadcasting and the pool splitting that call it are
// compiled once for every operation.
//
// Operand 0 of a run is the result, written with step 1 (the drivers
// allocate it in the order they walk); the inputs follow. A run whose
// result is large is written with streaming stores.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/nd_walk.h"

namespace th {

// Results of at least this many bytes are written with streaming stores:
// they cannot stay in the last-level cache (32 MiB on the machines we run
// on) anyway, and a streaming store skips reading each destination line
// before overwriting it, a third of the memory traffic of `a + b`.
inline constexpr std::size_t kStreamingThresholdBytes = std::size_t{32} << 20;

// Whether a result of n elements is written with streaming stores.
inline bool streams(std::size_t n) noexcept { return n * sizeof(double) >= kStreamingThresholdBytes; }

// An element functor behind a run function: the functor's address and the
// loop instantiated for it. The functor must outlive every use.
struct ElementKernel {
    RunFn run;
    const void* op;
};

// The context a driver gives an ElementKernel's run: the functor, and
// whether long aligned runs of this result stream.
struct ElementRun {
    const void* op;
    bool stream;
};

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

TH_TARGET_AVX2 inline void stream_block_avx2(double* out, const double* block) noexcept {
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

// One run of a binary functor: (result, a, b). The lambdas are forced
// inline so their loops are compiled for the instruction set of the run
// function that holds them.
template <class Op, class StoreBlock>
[[gnu::always_inline]] inline void binary_run_body(const void* context, double* const* at, const std::ptrdiff_t* steps,
                                                   std::size_t n, StoreBlock store_block) noexcept {
    const ElementRun& c = *static_cast<const ElementRun*>(context);
    const Op& op = *static_cast<const Op*>(c.op);
    double* out = at[0];
    const double* a = at[1];
    const double* b = at[2];
    const std::ptrdiff_t sa = steps[1], sb = steps[2];
    if (c.stream && steps[0] == 1 && streamable(out, n)) {
        streamed(
            [&](double* dst, std::size_t i, std::size_t m) __attribute__((always_inline)) {
                const auto offset = static_cast<std::ptrdiff_t>(i);
                binary_loops(op, dst, a + offset * sa, sa, b + offset * sb, sb, m);
            },
            store_block, out, n);
        return;
    }
    binary_loops(op, out, a, sa, b, sb, n);
}

// One run of a unary functor: (result, x).
template <class F, class StoreBlock>
[[gnu::always_inline]] inline void unary_run_body(const void* context, double* const* at, const std::ptrdiff_t* steps,
                                                  std::size_t n, StoreBlock store_block) noexcept {
    const ElementRun& c = *static_cast<const ElementRun*>(context);
    const F& f = *static_cast<const F*>(c.op);
    const double* x = at[1];
    const std::ptrdiff_t sx = steps[1];
    if (c.stream && steps[0] == 1 && streamable(at[0], n)) {
        streamed(
            [&](double* dst, std::size_t i, std::size_t m) __attribute__((always_inline)) {
                unary_loops(f, dst, x + static_cast<std::ptrdiff_t>(i) * sx, sx, m);
            },
            store_block, at[0], n);
        return;
    }
    unary_loops(f, at[0], x, sx, n);
}

template <class Op, bool Binary, class StoreBlock>
[[gnu::always_inline]] inline void element_run_body(const void* context, double* const* at,
                                                    const std::ptrdiff_t* steps, std::size_t n,
                                                    StoreBlock store_block) noexcept {
    if constexpr (Binary)
        binary_run_body<Op>(context, at, steps, n, store_block);
    else
        unary_run_body<Op>(context, at, steps, n, store_block);
}

// The loops are compiled a second time for AVX2 and chosen once, when the
// kernel is made: wider lanes carry the same IEEE operations, so every
// value keeps its bits.
template <class Op, bool Binary>
TH_TARGET_AVX2 void element_run_avx2(const void* context, double* const* at, const std::ptrdiff_t* steps,
                                     std::size_t n) {
    element_run_body<Op, Binary>(context, at, steps, n, stream_block_avx2);
}
template <class Op, bool Binary>
void element_run_sse2(const void* context, double* const* at, const std::ptrdiff_t* steps, std::size_t n) {
    element_run_body<Op, Binary>(context, at, steps, n, stream_block_sse2);
}

}  // namespace detail

// A functor may bring its own run for the wider instruction sets, where the
// vectoriser cannot find the instructions that serve it (conversions
// between f64 and 64-bit integers, or one max or min instruction where the
// functor's selections compile to compares and blends; vector_runs.h holds
// the run around such a functor's lanes): a static wide_run() that gives the run
// for this processor, or nullptr to take the loops above. The run gets the
// functor as its op and the context above, and gives the functor's bits.
template <class Op>
concept HasWideRun = requires {
    { Op::wide_run() } -> std::same_as<RunFn>;
};

namespace detail {
template <class Op>
RunFn wide_run_of() noexcept {
    if constexpr (HasWideRun<Op>)
        return Op::wide_run();
    else
        return nullptr;
}
}  // namespace detail

// The kernel of a binary functor op(a, b).
template <class Op>
ElementKernel binary_kernel(const Op& op) noexcept {
    if (const RunFn wide = detail::wide_run_of<Op>()) return ElementKernel{wide, &op};
    return ElementKernel{cpu::kHasAvx2 ? &detail::element_run_avx2<Op, true> : &detail::element_run_sse2<Op, true>,
                         &op};
}

// The kernel of a unary functor f(x).
template <class F>
ElementKernel unary_kernel(const F& f) noexcept {
    if (const RunFn wide = detail::wide_run_of<F>()) return ElementKernel{wide, &f};
    return ElementKernel{cpu::kHasAvx2 ? &detail::element_run_avx2<F, false> : &detail::element_run_sse2<F, false>,
                         &f};
}

}  // namespace th
