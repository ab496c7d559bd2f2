#include "statistics/dense_extreme_kernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/cpu_features.h"
#include "core/reduction.h"

namespace th::stats {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// GCC's generic vectors: one SSE2, AVX2 or AVX-512 register each. The
// same template compiles to each width inside a function built for it;
// every operation is a comparison and a selection, so no width rounds.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));
typedef double Octet __attribute__((vector_size(64)));

// Positions are looked for block by block: the extreme of each block first,
// its position only in a block that reaches the best so far.
constexpr std::size_t kPositionBlock = 1024;

template <bool Max>
[[gnu::always_inline]] inline double pick(double x, double m) noexcept {
    return (Max ? x > m : x < m) ? x : m;
}

template <class V>
[[gnu::always_inline]] inline void fill(V& v, double x) noexcept {
    for (std::size_t k = 0; k < sizeof(V) / sizeof(double); ++k) v[k] = x;
}

template <class V>
[[gnu::always_inline]] inline bool any_nan(const V& v) noexcept {
    bool any = false;
    for (std::size_t k = 0; k < sizeof(V) / sizeof(double); ++k) any |= std::isnan(v[k]);
    return any;
}

// Folds x[0, len) into `best` lane by lane by the strict comparison, in
// four accumulators; len is a multiple of four vectors. With FindNan a NaN
// met goes into its lane of `nan` (a selection, as cheap as the fold; a
// mask of comparisons would be taken apart lane by lane). Unlike the sum,
// the fold asks for no lines ahead of itself: with the prefetches a pass
// over 10^7 values took about 1.3 times as long, on one thread or several.
template <class V, bool Max, bool FindNan>
[[gnu::always_inline]] inline void fold_lanes(const double* x, std::size_t len, V& best, V& nan) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    V a = best, b = best, c = best, d = best;
    auto group = [&](std::size_t i) __attribute__((always_inline)) {
        V u, v, y, z;
        std::memcpy(&u, x + i, sizeof u);
        std::memcpy(&v, x + i + kWidth, sizeof v);
        std::memcpy(&y, x + i + 2 * kWidth, sizeof y);
        std::memcpy(&z, x + i + 3 * kWidth, sizeof z);
        a = (Max ? u > a : u < a) ? u : a;
        b = (Max ? v > b : v < b) ? v : b;
        c = (Max ? y > c : y < c) ? y : c;
        d = (Max ? z > d : z < d) ? z : d;
        if constexpr (FindNan) {
            nan = u == u ? nan : u;
            nan = v == v ? nan : v;
            nan = y == y ? nan : y;
            nan = z == z ? nan : z;
        }
    };
    for (std::size_t i = 0; i < len; i += 4 * kWidth) group(i);
    a = (Max ? b > a : b < a) ? b : a;
    c = (Max ? d > c : d < c) ? d : c;
    best = (Max ? c > a : c < a) ? c : a;
}

// The strict extreme of x[0, n) from +-inf, NaN skipped; which of two equal
// zeros comes out is not fixed.
template <class V, bool Max>
[[gnu::always_inline]] inline double strict_extreme(const double* x, std::size_t n) noexcept {
    constexpr std::size_t kGroup = 4 * sizeof(V) / sizeof(double);
    constexpr double start = Max ? -kInf : kInf;
    V best;
    fill(best, start);
    V unused{};
    const std::size_t full = n - n % kGroup;
    fold_lanes<V, Max, false>(x, full, best, unused);
    double m = start;
    for (std::size_t k = 0; k < sizeof(V) / sizeof(double); ++k) m = pick<Max>(best[k], m);
    for (std::size_t i = full; i < n; ++i) m = pick<Max>(x[i], m);
    return m;
}

// What a position search found: the position and value of the extreme
// (the last of equal maxima, the first of equal minima) or of the first NaN.
struct Found {
    std::size_t at;
    double value;
};

template <class V, bool Max>
[[gnu::always_inline]] inline Found extreme_position(const double* x, std::size_t n) noexcept {
    constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    constexpr std::size_t kGroup = 4 * kWidth;
    constexpr double start = Max ? -kInf : kInf;
    double best = start;
    std::size_t at = 0;
    for (std::size_t b = 0; b < n; b += kPositionBlock) {
        const double* p = x + b;
        const std::size_t len = n - b < kPositionBlock ? n - b : kPositionBlock;
        const std::size_t full = len - len % kGroup;
        V block;
        fill(block, start);
        V nan{};
        fold_lanes<V, Max, true>(p, full, block, nan);
        bool tail_nan = false;
        double m = start;
        for (std::size_t k = 0; k < kWidth; ++k) m = pick<Max>(block[k], m);
        for (std::size_t j = full; j < len; ++j) {
            m = pick<Max>(p[j], m);
            tail_nan |= std::isnan(p[j]);
        }
        // The first NaN is taken when it is reached and then kept.
        if (tail_nan || any_nan(nan))
            for (std::size_t j = 0;; ++j)
                if (std::isnan(p[j])) return Found{b + j, p[j]};
        // Equal maxima replace the best (the last of them wins); equal
        // minima do not (the first stays).
        if (Max ? !(m >= best) : !(m < best)) continue;
        best = m;
        if constexpr (Max) {
            for (std::size_t j = len; j-- > 0;)
                if (p[j] == m) {
                    at = b + j;
                    break;
                }
        } else {
            for (std::size_t j = 0; j < len; ++j)
                if (p[j] == m) {
                    at = b + j;
                    break;
                }
        }
    }
    return Found{at, best};
}

// Kernel::run<V>(x, n) compiled for each instruction set, and the widest
// the processor offers; the vectors never cross a call.
template <class Kernel>
TH_TARGET_AVX512 auto run_avx512(const double* x, std::size_t n) noexcept {
    return Kernel::template run<Octet>(x, n);
}
template <class Kernel>
TH_TARGET_AVX2 auto run_avx2(const double* x, std::size_t n) noexcept {
    return Kernel::template run<Quad>(x, n);
}
template <class Kernel>
auto run_sse2(const double* x, std::size_t n) noexcept {
    return Kernel::template run<Pair>(x, n);
}
template <class Kernel>
auto run_widest(const double* x, std::size_t n) noexcept {
    return cpu::kHasAvx512 ? run_avx512<Kernel>(x, n) : cpu::kHasAvx2 ? run_avx2<Kernel>(x, n) : run_sse2<Kernel>(x, n);
}

template <bool Max>
struct StrictExtreme {
    template <class V>
    [[gnu::always_inline]] static double run(const double* x, std::size_t n) noexcept {
        return strict_extreme<V, Max>(x, n);
    }
};
template <bool Max>
struct ExtremePosition {
    template <class V>
    [[gnu::always_inline]] static Found run(const double* x, std::size_t n) noexcept {
        return extreme_position<V, Max>(x, n);
    }
};

// Long blocks are cut into chunks of kChunk values (512 KiB) whose bounds
// depend on n alone; the chunks' answers are joined in chunk order, so the
// result is the one of a single pass at every pool size. A position search
// restarts at each chunk and looks the first blocks' extremes up again:
// searched in chunks of 8192 values, 10^5 values took about 1.8 times as
// long as in one pass. From kParallelThreshold values (8 MiB) on, the pass
// waits on memory, and several cores draw more of it than one.
constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr std::size_t kParallelThreshold = std::size_t{1} << 20;

// maxNum or minNum: the strict extreme, then a zero result settled by
// whether the winning zero's sign occurs at all.
template <bool Max>
double dense_extreme(const double* x, std::size_t n) {
    const double m = reduce_chunks<kChunk>(
        n, kParallelThreshold, Max ? -kInf : kInf,
        [x](std::size_t begin, std::size_t end) { return run_widest<StrictExtreme<Max>>(x + begin, end - begin); },
        [](double best, double next) { return pick<Max>(next, best); });
    if (m != 0.0) return m;
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] == 0.0 && std::signbit(x[i]) != Max) return x[i];
    return m;
}

// Two chunks' answers joined as the single pass would: the first NaN ends
// the search, a later equal maximum replaces the best, a later equal
// minimum does not.
template <bool Max>
Found join_positions(const Found& best, const Found& next) noexcept {
    if (std::isnan(best.value)) return best;
    if (std::isnan(next.value) || (Max ? next.value >= best.value : next.value < best.value)) return next;
    return best;
}

template <bool Max>
std::size_t dense_position(const double* x, std::size_t n) {
    // Below the pool's threshold one pass finds what the join would, with
    // no restart at the second chunk.
    if (n < kParallelThreshold) return run_widest<ExtremePosition<Max>>(x, n).at;
    const Found found = reduce_chunks<kChunk>(
        n, kParallelThreshold, Found{0, Max ? -kInf : kInf},
        [x](std::size_t begin, std::size_t end) {
            const Found f = run_widest<ExtremePosition<Max>>(x + begin, end - begin);
            return Found{begin + f.at, f.value};
        },
        join_positions<Max>);
    return found.at;
}

}  // namespace

double dense_max(const double* values, std::size_t n) { return dense_extreme<true>(values, n); }
double dense_min(const double* values, std::size_t n) { return dense_extreme<false>(values, n); }

std::size_t dense_argmax(const double* values, std::size_t n) { return dense_position<true>(values, n); }
std::size_t dense_argmin(const double* values, std::size_t n) { return dense_position<false>(values, n); }

}  // namespace th::stats
