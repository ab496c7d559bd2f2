// The worker pool: oneTBB in one process-wide arena, started on first use,
// one thread per CPU unless TELO_HUB_NUM_THREADS says otherwise.
//
// Work is always cut into pieces whose bounds depend only on the problem
// size and a fixed grain, never on the number of threads, so a result is
// the same bytes at any pool size. Exceptions thrown in a piece are carried
// to the calling thread and rethrown there.
#pragma once

#include <cstddef>
#include <functional>

namespace th::pool {

// Number of threads of the arena (the calling thread included).
std::size_t thread_count();

namespace detail {
void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece);
}

// Calls body(begin, end) for the pieces [k*grain, min(n, (k+1)*grain)).
template <class Body>
void parallel_for(std::size_t n, std::size_t grain, Body&& body) {
    if (n == 0) return;
    if (grain == 0) grain = 1;
    std::size_t pieces = (n + grain - 1) / grain;
    if (pieces == 1) {
        body(std::size_t{0}, n);
        return;
    }
    detail::run_pieces(pieces, [&](std::size_t k) {
        std::size_t begin = k * grain;
        std::size_t end = begin + grain < n ? begin + grain : n;
        body(begin, end);
    });
}

// The one choice between the pool and the calling thread: with `on_pool`
// body(begin, end) runs for the fixed pieces of parallel_for, otherwise once
// here for the whole of [0, n). Callers decide `on_pool` from the size of
// their work against a threshold of their own, so small work never pays for
// a handoff; a piece depends on n and the grain alone in either case.
template <class Body>
void for_pieces(std::size_t n, std::size_t grain, bool on_pool, Body&& body) {
    if (on_pool)
        parallel_for(n, grain, body);
    else if (n != 0)
        body(std::size_t{0}, n);
}

}  // namespace th::pool
