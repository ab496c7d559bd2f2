#include "statistics/dense_sum_kernels.h"

#include <cstring>

#include "core/cpu_features.h"
#include "statistics/read_ahead.h"

namespace th::stats {
namespace {

// The eight partials as GCC's generic vectors: four pairs in the baseline
// build (one SSE2 register each), two quads in the AVX2 build. Lane j of
// partial r is s(r * width + j) either way and takes exactly the adds of
// the scalar order, so both builds give the same bits.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// Terms are applied in place: a 32-byte vector passed or returned by value
// would cross a function boundary of the baseline build.
struct Identity {
    template <class V>
    void operator()(V&) const noexcept {}
};

struct SquaredDeviation {
    double mean;
    template <class V>
    void operator()(V& v) const noexcept {
        v = v - mean;
        v = v * v;
    }
};

// `reached` is told the position at each read-ahead chunk (read_ahead.h).
template <class V, class Term, class Reached>
[[gnu::always_inline]] inline double sum_eight(const double* x, std::size_t n, const Term& term,
                                               const Reached& reached) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    constexpr std::size_t kParts = 8 / kWidth;
    V part[kParts] = {};
    auto add_block = [&](std::size_t i) __attribute__((always_inline)) {
#pragma GCC unroll 4
        for (std::size_t r = 0; r < kParts; ++r) {
            V v;
            std::memcpy(&v, x + i + r * kWidth, sizeof v);
            term(v);
            part[r] += v;
        }
    };
    const std::size_t full = n - n % 8;
    const std::size_t fetched = full > read_ahead::kFetchAhead ? full - read_ahead::kFetchAhead : 0;
    std::size_t i = 0;
    while (i < full) {
        reached(i);
        const std::size_t chunk_end = full - i > read_ahead::kChunk ? i + read_ahead::kChunk : full;
        for (const std::size_t stop = chunk_end < fetched ? chunk_end : fetched; i < stop; i += 8) {
            read_ahead::prefetch(x + i + read_ahead::kFetchAhead);
            add_block(i);
        }
        for (; i < chunk_end; i += 8) add_block(i);
    }
    const auto s = [&](std::size_t j) { return part[j / kWidth][j % kWidth]; };
    double t = 0.0 + (s(0) + s(4));
    t = t + (s(1) + s(5));
    t = t + (s(2) + s(6));
    t = t + (s(3) + s(7));
    for (; i < n; ++i) {
        double v = x[i];
        term(v);
        t = t + v;
    }
    return t;
}

template <class Term, class Reached>
TH_TARGET_AVX2 double sum_eight_avx2(const double* x, std::size_t n, Term term, Reached reached) noexcept {
    return sum_eight<Quad>(x, n, term, reached);
}
template <class Term, class Reached>
double sum_eight_sse2(const double* x, std::size_t n, Term term, Reached reached) noexcept {
    return sum_eight<Pair>(x, n, term, reached);
}
template <class Term, class Reached>
double sum_eight_here(const double* x, std::size_t n, Term term, Reached reached) noexcept {
    return cpu::kHasAvx2 ? sum_eight_avx2(x, n, term, reached) : sum_eight_sse2(x, n, term, reached);
}

template <class Term>
double sum_eight_best(const double* x, std::size_t n, Term term) noexcept {
    double total = 0.0;
    read_ahead::run(x, n, [&](const auto& reached) { total = sum_eight_here(x, n, term, reached); });
    return total;
}

}  // namespace

double sum_dense(const double* values, std::size_t n) noexcept { return sum_eight_best(values, n, Identity{}); }

double sum_squared_deviations(const double* values, std::size_t n, double mean) noexcept {
    return sum_eight_best(values, n, SquaredDeviation{mean});
}

}  // namespace th::stats
