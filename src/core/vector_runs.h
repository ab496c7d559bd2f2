// The run of a binary functor that brings its own vector lanes (a
// HasWideRun functor, element_loops.h): the loop over whole vectors, the
// tail, a 0-d operand read once, and streaming stores for a large result,
// written once for every such functor. A Lanes type gives the functor's
// bits for a vector of each width, in two steps: view() of each operand's
// elements (once before the loop for a 0-d operand), and on() of the views.
//
//     struct Lanes {
//         using View8 = __m512i;  // or derive from DoubleView
//         using View4 = __m256i;
//         TH_TARGET_AVX512 static View8 view(__m512d x);
//         TH_TARGET_AVX2 static View4 view(__m256d x);
//         TH_TARGET_AVX512 static __m512d on(View8 a, View8 b);
//         TH_TARGET_AVX2 static __m256d on(View4 a, View4 b);
//     };
//
// all forced inline, so that they are compiled into the loops below.
#pragma once

#include <cstddef>

#include "core/cpu_features.h"
#include "core/element_loops.h"

namespace th::detail {

// The view of lanes that work on the operands' doubles as they are: a
// Lanes type derives from it and brings only on().
struct DoubleView {
    using View8 = __m512d;
    using View4 = __m256d;
    [[gnu::always_inline]] TH_TARGET_AVX512 static __m512d view(__m512d x) noexcept { return x; }
    [[gnu::always_inline]] TH_TARGET_AVX2 static __m256d view(__m256d x) noexcept { return x; }
};

// An operand of a vector run steps by 1 or stays (0, a 0-d value); any other
// step goes to the functor's loops.
inline bool lanes_fit(std::ptrdiff_t sa, std::ptrdiff_t sb) noexcept { return ((sa | sb) & ~std::ptrdiff_t{1}) == 0; }

// The viewed lanes of an operand at element i: the view of its next
// elements, or of its one value, taken once here.
template <class Lanes, bool Stays>
struct VectorOperand8 {
    const double* p;
    typename Lanes::View8 still;
    [[gnu::always_inline]] TH_TARGET_AVX512 explicit VectorOperand8(const double* at) noexcept
        : p(at), still(Lanes::view(_mm512_set1_pd(Stays ? *at : 0.0))) {}
    [[gnu::always_inline]] TH_TARGET_AVX512 typename Lanes::View8 at(std::size_t i, __mmask8 lanes) const noexcept {
        return Stays ? still : Lanes::view(_mm512_maskz_loadu_pd(lanes, p + i));
    }
};
template <class Lanes, bool Stays>
struct VectorOperand4 {
    const double* p;
    typename Lanes::View4 still;
    [[gnu::always_inline]] TH_TARGET_AVX2 explicit VectorOperand4(const double* at) noexcept
        : p(at), still(Lanes::view(_mm256_set1_pd(Stays ? *at : 0.0))) {}
    [[gnu::always_inline]] TH_TARGET_AVX2 typename Lanes::View4 at(std::size_t i) const noexcept {
        return Stays ? still : Lanes::view(_mm256_loadu_pd(p + i));
    }
};

// AVX-512 covers the tail with masked loads and stores.
template <class Lanes, bool StillA, bool StillB>
TH_TARGET_AVX512 void vector_lanes8(double* out, const double* a, const double* b, std::size_t n) noexcept {
    const VectorOperand8<Lanes, StillA> x(a);
    const VectorOperand8<Lanes, StillB> y(b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, Lanes::on(x.at(i, 0xFF), y.at(i, 0xFF)));
    if (i < n) {
        const auto rest = static_cast<__mmask8>((1u << (n - i)) - 1);
        _mm512_mask_storeu_pd(out + i, rest, Lanes::on(x.at(i, rest), y.at(i, rest)));
    }
}

// On AVX2 the tail, under four elements, is the functor's.
template <class Lanes, bool StillA, bool StillB, class Op>
TH_TARGET_AVX2 void vector_lanes4(const Op& op, double* out, const double* a, const double* b,
                                  std::size_t n) noexcept {
    const VectorOperand4<Lanes, StillA> x(a);
    const VectorOperand4<Lanes, StillB> y(b);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, Lanes::on(x.at(i), y.at(i)));
    for (; i < n; ++i) out[i] = op(a[StillA ? 0 : i], b[StillB ? 0 : i]);
}

template <class Lanes, class Op>
TH_TARGET_AVX512 void binary_vector_lanes8(const Op& op, double* out, const double* a, std::ptrdiff_t sa,
                                           const double* b, std::ptrdiff_t sb, std::size_t n) noexcept {
    if (!lanes_fit(sa, sb)) return binary_loops(op, out, a, sa, b, sb, n);
    if (sa && sb) return vector_lanes8<Lanes, false, false>(out, a, b, n);
    if (sa) return vector_lanes8<Lanes, false, true>(out, a, b, n);
    if (sb) return vector_lanes8<Lanes, true, false>(out, a, b, n);
    return vector_lanes8<Lanes, true, true>(out, a, b, n);
}

template <class Lanes, class Op>
TH_TARGET_AVX2 void binary_vector_lanes4(const Op& op, double* out, const double* a, std::ptrdiff_t sa,
                                         const double* b, std::ptrdiff_t sb, std::size_t n) noexcept {
    if (!lanes_fit(sa, sb)) return binary_loops(op, out, a, sa, b, sb, n);
    if (sa && sb) return vector_lanes4<Lanes, false, false>(op, out, a, b, n);
    if (sa) return vector_lanes4<Lanes, false, true>(op, out, a, b, n);
    if (sb) return vector_lanes4<Lanes, true, false>(op, out, a, b, n);
    return vector_lanes4<Lanes, true, true>(op, out, a, b, n);
}

// The run around the lanes: a result large enough to stream is computed
// block by block and streamed out as in element_loops.h.
template <class Op, class Lanes, int Width>
void binary_vector_run(const void* context, double* const* at, const std::ptrdiff_t* steps, std::size_t n) {
    const ElementRun& c = *static_cast<const ElementRun*>(context);
    const Op& op = *static_cast<const Op*>(c.op);
    const double* a = at[1];
    const double* b = at[2];
    const std::ptrdiff_t sa = steps[1], sb = steps[2];
    const auto lanes = [&](double* dst, std::size_t i, std::size_t m) {
        const auto offset = static_cast<std::ptrdiff_t>(i);
        if constexpr (Width == 8)
            binary_vector_lanes8<Lanes>(op, dst, a + offset * sa, sa, b + offset * sb, sb, m);
        else
            binary_vector_lanes4<Lanes>(op, dst, a + offset * sa, sa, b + offset * sb, sb, m);
    };
    if (c.stream && steps[0] == 1 && streamable(at[0], n))
        streamed(lanes, stream_block_avx2, at[0], n);
    else
        lanes(at[0], 0, n);
}

}  // namespace th::detail

namespace th {

// The wide run of a binary functor Op with the lanes Lanes: the widest
// this processor has, or nullptr below AVX2 (the drivers' loops serve).
template <class Op, class Lanes>
RunFn binary_vector_run() noexcept {
    if (cpu::kHasAvx512) return &detail::binary_vector_run<Op, Lanes, 8>;
    if (cpu::kHasAvx2) return &detail::binary_vector_run<Op, Lanes, 4>;
    return nullptr;
}

}  // namespace th
