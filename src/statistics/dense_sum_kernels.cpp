#include "statistics/dense_sum_kernels.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "core/cpu_features.h"
#include "core/pool.h"

namespace th::stats {
namespace {

// The eight partials as GCC's generic vectors: four pairs in the baseline
// build (one SSE2 register each), two quads in the AVX2 build. Lane j of
// partial r is s(r * width + j) either way and takes exactly the adds of
// the scalar order, so both builds give the same bits.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

// How far ahead of the adds the loop asks for its lines: 16 KiB. Past the
// core's own caches the sum waits on memory, not on its adds, and one core
// gets only as many lines as it has requests in flight. The hardware's
// streamer does not cross a 4 KiB page, so it starts afresh at every page;
// requests four pages ahead keep the line fill buffers busy across page
// ends (a long sum from the shared cache ran about 1.5 times as fast with
// them). To the second-level cache (T1): the lines are read once. Arrays
// shorter than this see no prefetch.
constexpr std::size_t kFetchAhead = 2048;

// Chunks of the read-ahead, in positions: 64 KiB. The summing thread
// reports its position at each chunk; kReaders pool threads read the chunks
// ahead of it, at most kReadAheadLead chunks (1.5 MiB) ahead, which the
// readers' second-level caches hold with room to spare. Lines waiting in
// another core's cache reach the summing core sooner than lines from
// memory, so the one core that adds gets more of them per second. Below
// kReadAheadThreshold positions (8 MiB) the handoff gains nothing that
// shows; from there on it pays.
constexpr std::size_t kReadAheadChunk = std::size_t{1} << 13;
constexpr std::size_t kReadAheadLead = 24;
constexpr std::size_t kReaders = 3;
constexpr std::size_t kReadAheadThreshold = std::size_t{1} << 20;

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

// `reached(i)` is told each position i, a multiple of kReadAheadChunk,
// before the adds of the chunk from there; it only watches, so the adds are
// the same wherever it is called.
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
    const std::size_t fetched = full > kFetchAhead ? full - kFetchAhead : 0;
    std::size_t i = 0;
    while (i < full) {
        reached(i);
        const std::size_t chunk_end = full - i > kReadAheadChunk ? i + kReadAheadChunk : full;
        for (const std::size_t stop = chunk_end < fetched ? chunk_end : fetched; i < stop; i += 8) {
            _mm_prefetch(reinterpret_cast<const char*>(x + i + kFetchAhead), _MM_HINT_T1);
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

struct Unwatched {
    void operator()(std::size_t) const noexcept {}
};

// The calling thread's position, for the readers ahead of it.
struct Watched {
    std::atomic<std::size_t>* position;
    void operator()(std::size_t i) const noexcept { position->store(i, std::memory_order_relaxed); }
};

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

// Loads one value of every cache line of x[begin, end), so that the line
// sits in this core's caches when the summing core asks for it.
void read_lines(const double* x, std::size_t begin, std::size_t end) noexcept {
    std::uint64_t seen = 0;
    for (std::size_t i = begin; i < end; i += 8) {
        std::uint64_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        seen ^= bits;
    }
    // Keeps the loads, whose values nothing else uses.
    asm volatile("" : : "r"(seen));
}

// The whole sum on the calling thread, with pool threads reading the chunks
// ahead of it. Each step of a reader claims the next chunk that nobody has
// claimed, skipping those the sum has already reached, and reads it if it
// lies at most kReadAheadLead chunks ahead of the sum; farther ahead it
// waits, so that the lines are still in the readers' caches when the sum
// gets there.
template <class Term>
double sum_read_ahead(const double* x, std::size_t n, Term term) noexcept {
    std::atomic<std::size_t> position{0};
    std::atomic<std::size_t> next_chunk{1};
    const std::size_t chunks = (n + kReadAheadChunk - 1) / kReadAheadChunk;
    double total = 0.0;
    pool::beside(
        kReaders,
        [&]() noexcept {
            const std::size_t current = position.load(std::memory_order_relaxed) / kReadAheadChunk;
            std::size_t claimed = next_chunk.load(std::memory_order_relaxed);
            std::size_t chunk;
            do {
                chunk = claimed > current ? claimed : current + 1;
                if (chunk >= chunks) return pool::Next::stop;
                if (chunk > current + kReadAheadLead) return pool::Next::pause;
            } while (!next_chunk.compare_exchange_weak(claimed, chunk + 1, std::memory_order_relaxed));
            const std::size_t begin = chunk * kReadAheadChunk;
            read_lines(x, begin, n - begin > kReadAheadChunk ? begin + kReadAheadChunk : n);
            return pool::Next::step;
        },
        [&] { total = sum_eight_here(x, n, term, Watched{&position}); });
    return total;
}

template <class Term>
double sum_eight_best(const double* x, std::size_t n, Term term) noexcept {
    if (n >= kReadAheadThreshold) return sum_read_ahead(x, n, term);
    return sum_eight_here(x, n, term, Unwatched{});
}

}  // namespace

double sum_dense(const double* values, std::size_t n) noexcept { return sum_eight_best(values, n, Identity{}); }

double sum_squared_deviations(const double* values, std::size_t n, double mean) noexcept {
    return sum_eight_best(values, n, SquaredDeviation{mean});
}

}  // namespace th::stats
