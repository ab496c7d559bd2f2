#include "core/pool.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#ifdef TELO_HUB_TSAN_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace th::pool {
namespace {

constexpr const char* kThreadsVariable = "TELO_HUB_NUM_THREADS";

std::size_t configured_threads() {
    int cpus = oneapi::tbb::info::default_concurrency();
    if (cpus < 1) cpus = 1;
    const char* text = std::getenv(kThreadsVariable);
    if (text && *text) {
        char* end = nullptr;
        long wanted = std::strtol(text, &end, 10);
        if (end && *end == '\0' && wanted >= 1 && wanted <= 4096) return static_cast<std::size_t>(wanted);
    }
    return static_cast<std::size_t>(cpus);
}

// Built on first use; a racing builder that loses releases its copy, so no
// thread ever waits for another here.
std::atomic<oneapi::tbb::task_arena*> g_arena{nullptr};

// The arena caps how many workers join it at once, not how many worker
// threads oneTBB keeps for the whole process: that is the process-wide limit,
// set here to the size asked for, which also lets a size above the CPU count
// take effect. Made once, before the first arena, and kept for the life of the
// process, like the arena.
void limit_workers(std::size_t threads) {
    static const auto* limit =
        new oneapi::tbb::global_control(oneapi::tbb::global_control::max_allowed_parallelism, threads);
    (void)limit;
}

oneapi::tbb::task_arena& arena() {
    oneapi::tbb::task_arena* current = g_arena.load(std::memory_order_acquire);
    if (current) return *current;
    const std::size_t threads = configured_threads();
    limit_workers(threads);
    auto* fresh = new oneapi::tbb::task_arena(static_cast<int>(threads));
    if (g_arena.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *current;
}

// The thread-sanitizer build compiles this file without instrumentation, so
// that oneTBB's task handoff (its library is not instrumented either) stays
// out of the sanitizer's sight as one whole. These marks then state the two
// orderings the pool guarantees to the pieces, which are instrumented: what
// the caller wrote before the call is seen by every piece, and what every
// piece wrote is seen by the caller after it. Pieces stay unordered among
// themselves, so two pieces writing one element are still reported.
#ifdef TELO_HUB_TSAN_HANDOFF
void mark_release(void* token) { __tsan_release(token); }
void mark_acquire(void* token) { __tsan_acquire(token); }
#else
void mark_release(void*) {}
void mark_acquire(void*) {}
#endif

// Both marks are made on scope exit, so that they hold when a piece throws
// and the exception travels to the caller.
struct ReleaseOnExit {
    void* token;
    ~ReleaseOnExit() { mark_release(token); }
};
struct AcquireOnExit {
    void* token;
    ~AcquireOnExit() { mark_acquire(token); }
};

}  // namespace

std::size_t thread_count() { return static_cast<std::size_t>(arena().max_concurrency()); }

namespace detail {
void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
    char started = 0, finished = 0;
    mark_release(&started);
    AcquireOnExit pieces_seen{&finished};
    arena().execute([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, pieces, 1),
            [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                for (std::size_t k = r.begin(); k != r.end(); ++k) {
                    mark_acquire(&started);
                    ReleaseOnExit done{&finished};
                    piece(k);
                }
            },
            oneapi::tbb::simple_partitioner());
    });
}
}  // namespace detail

}  // namespace th::pool
