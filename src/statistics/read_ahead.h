// Reading ahead of one thread's pass over a long dense block. The pass runs
// on the calling thread in memory order and reports where it is; pool
// threads load the lines in front of it into their own caches, from where
// the passing core gets them sooner than from memory. The readers compute
// nothing of the result, so it is the same bytes at every pool size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "core/pool.h"

namespace th::stats::read_ahead {

// How far ahead of its own work a pass asks for its lines: 16 KiB. Past the
// core's own caches the pass waits on memory, not on its arithmetic, and one
// core gets only as many lines as it has requests in flight. The hardware's
// streamer does not cross a 4 KiB page, so it starts afresh at every page;
// requests four pages ahead keep the line fill buffers busy across page
// ends (a long sum from the shared cache ran about 1.5 times as fast with
// them). To the second-level cache (T1): the lines are read once. Blocks
// shorter than this see no prefetch.
constexpr std::size_t kFetchAhead = 2048;

// Chunks of the read-ahead, in positions: 64 KiB. The pass reports its
// position at each chunk; kReaders pool threads read the chunks ahead of
// it, at most kLead chunks (1.5 MiB) ahead, which the readers' second-level
// caches hold with room to spare. Below kThreshold positions (8 MiB) the
// handoff gains nothing that shows; from there on it pays.
constexpr std::size_t kChunk = std::size_t{1} << 13;
constexpr std::size_t kLead = 24;
constexpr std::size_t kReaders = 3;
constexpr std::size_t kThreshold = std::size_t{1} << 20;

inline void prefetch(const double* line) noexcept { _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T1); }

// What a pass tells of its position: called with each position i, a
// multiple of kChunk, before the work on the chunk from there. It only
// watches, so the work is the same wherever it is called.
struct Unwatched {
    void operator()(std::size_t) const noexcept {}
};
struct Watched {
    std::atomic<std::size_t>* position;
    void operator()(std::size_t i) const noexcept { position->store(i, std::memory_order_relaxed); }
};

namespace detail {

// Loads one value of every cache line of x[begin, end), so that the line
// sits in this core's caches when the passing core asks for it.
inline void read_lines(const double* x, std::size_t begin, std::size_t end) noexcept {
    std::uint64_t seen = 0;
    for (std::size_t i = begin; i < end; i += 8) {
        std::uint64_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        seen ^= bits;
    }
    // Keeps the loads, whose values nothing else uses.
    asm volatile("" : : "r"(seen));
}

}  // namespace detail

// pass(reached) on the calling thread, with pool threads reading the chunks
// of x[0, n) ahead of it. Each step of a reader claims the next chunk that
// nobody has claimed, skipping those the pass has already reached, and
// reads it if it lies at most kLead chunks ahead of the pass; farther ahead
// it waits, so that the lines are still in the readers' caches when the
// pass gets there. Below kThreshold, or with no pool, the pass runs alone
// with an Unwatched reporter.
template <class Pass>
void run(const double* x, std::size_t n, const Pass& pass) noexcept {
    if (n < kThreshold) {
        pass(Unwatched{});
        return;
    }
    std::atomic<std::size_t> position{0};
    std::atomic<std::size_t> next_chunk{1};
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    pool::beside(
        kReaders,
        [&]() noexcept {
            const std::size_t current = position.load(std::memory_order_relaxed) / kChunk;
            std::size_t claimed = next_chunk.load(std::memory_order_relaxed);
            std::size_t chunk;
            do {
                chunk = claimed > current ? claimed : current + 1;
                if (chunk >= chunks) return pool::Next::stop;
                if (chunk > current + kLead) return pool::Next::pause;
            } while (!next_chunk.compare_exchange_weak(claimed, chunk + 1, std::memory_order_relaxed));
            const std::size_t begin = chunk * kChunk;
            detail::read_lines(x, begin, n - begin > kChunk ? begin + kChunk : n);
            return pool::Next::step;
        },
        [&] { pass(Watched{&position}); });
}

}  // namespace th::stats::read_ahead
