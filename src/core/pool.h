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

// What a helper's step of `beside` asks for next: another step at once,
// one after a pause, or none.
enum class Next { step, pause, stop };

namespace detail {
void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece);
void run_beside(std::size_t helpers, const std::function<Next()>& step, const std::function<void()>& work);
}  // namespace detail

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

// Lends pool threads to the calling thread's own work. work() runs here;
// meanwhile up to `helpers` pool threads that are free call step() again
// and again, each call one short piece of help, until a step answers
// Next::stop or work() has returned. After that no step starts, and the
// call returns once the steps under way have ended: a helper that the
// system has set aside between two steps holds nothing up. Steps may run
// on several threads at once, must keep their own state consistent and
// must not throw (a throwing step ends the process). Help serves only
// memory, such as reading ahead what work() will read: nothing of the
// result comes from it, so the result is the same bytes whichever steps
// run. With no thread beside the caller, work() runs alone.
template <class Step, class Work>
void beside(std::size_t helpers, Step&& step, Work&& work) {
    if (helpers == 0 || thread_count() < 2) {
        work();
        return;
    }
    // By reference: a std::function of a reference_wrapper never allocates.
    detail::run_beside(helpers, std::ref(step), std::ref(work));
}

}  // namespace th::pool
