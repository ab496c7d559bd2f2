#include "core/pool.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <immintrin.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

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

// Counts the worker threads that have joined the arena: each one a thread
// that oneTBB has already started, whose stack is already mapped.
class JoinedWorkers : public oneapi::tbb::task_scheduler_observer {
public:
    explicit JoinedWorkers(oneapi::tbb::task_arena& arena) : task_scheduler_observer(arena) { observe(true); }
    ~JoinedWorkers() override { observe(false); }
    void on_scheduler_entry(bool is_worker) override {
        static thread_local bool counted = false;
        if (!is_worker || counted) return;
        counted = true;
        count_.fetch_add(1, std::memory_order_relaxed);
    }
    std::size_t count() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> count_{0};
};

// A process forked while its pool worked has lost the pool: the child has
// only the thread that forked, and oneTBB there still counts the workers and
// the work of the parent's, which would wait for ever for pieces taken by
// threads the child does not have. A child therefore runs every piece on
// its calling thread, which gives the same bytes.
std::atomic<bool> g_forked{false};

void lose_the_pool_in_a_child() noexcept { g_forked.store(true, std::memory_order_relaxed); }

[[maybe_unused]] const bool g_fork_handler = [] {
    pthread_atfork(nullptr, nullptr, lose_the_pool_in_a_child);
    return true;
}();

// How many more threads the system lets this process start now, up to
// `wanted`: containers and batch systems cap a process's threads (a cgroup's
// pids.max, RLIMIT_NPROC), and oneTBB ends the process when it cannot start
// a worker it counted on (it starts them from other workers, where the
// failure cannot be caught). So the pool is sized by trying: as many threads
// as it would use are started at once, each waiting on the others, then let
// go. Their stacks are small, as only their count is in question.
constexpr std::size_t kTrialStack = std::size_t{64} << 10;

// The threads of this process, from the kernel's count.
long threads_of_this_process() {
    long threads = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Threads: %ld", &threads) == 1) break;
        std::fclose(status);
    }
    return threads;
}

std::size_t startable_threads(std::size_t wanted) {
    if (wanted == 0) return 0;
    const long before = threads_of_this_process();
    std::atomic<bool> release{false};
    auto wait_for_release = [](void* flag) -> void* {
        auto& go = *static_cast<std::atomic<bool>*>(flag);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        return nullptr;
    };
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 0;
    (void)pthread_attr_setstacksize(&attributes, kTrialStack);
    std::unique_ptr<pthread_t[]> started(new (std::nothrow) pthread_t[wanted]);
    std::size_t count = 0;
    while (started && count < wanted &&
           pthread_create(&started[count], &attributes, +wait_for_release, &release) == 0)
        ++count;
    pthread_attr_destroy(&attributes);
    release.store(true, std::memory_order_release);
    for (std::size_t k = 0; k < count; ++k) pthread_join(started[k], nullptr);
    // A joined thread still counts against the limits for a moment after
    // the join returns, until the kernel has reaped it: wait for that, so
    // the workers started next find the room the trial found.
    if (before > 0)
        for (int tries = 0; tries < 1000 && threads_of_this_process() > before; ++tries)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    return count;
}

// The arena caps how many workers join it at once, not how many worker
// threads oneTBB keeps for the whole process: that is the process-wide limit,
// held beside the arena at the size asked for, which also lets a size above
// the CPU count take effect.
struct Workers {
    explicit Workers(std::size_t threads)
        : limit(oneapi::tbb::global_control::max_allowed_parallelism, threads),
          arena(static_cast<int>(threads)),
          joined(arena) {}
    oneapi::tbb::global_control limit;
    oneapi::tbb::task_arena arena;
    JoinedWorkers joined;
};

// Built on first use and kept for the life of the process; a racing builder
// that loses releases its copy, so no thread ever waits for another here.
std::atomic<Workers*> g_workers{nullptr};

Workers& workers() {
    Workers* current = g_workers.load(std::memory_order_acquire);
    if (current) return *current;
    auto* fresh = new Workers(1 + startable_threads(configured_threads() - 1));
    if (g_workers.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *current;
}

oneapi::tbb::task_arena& arena() { return workers().arena; }

// oneTBB starts its worker threads as work first asks for them, some from
// other workers, and ends the process when the system refuses one. Under an
// address-space limit (RLIMIT_AS) a thread's stack may not fit, so work goes
// to the pool only while the room left holds, for every worker not yet
// started, its stack and the heap of its own that the C library reserves at
// a thread's first allocation (64 MB on 64-bit glibc), with a wide margin
// for what the work itself allocates meanwhile; otherwise the calling
// thread runs the pieces itself, which gives the same bytes. Once every
// worker has joined, no thread is started again and nothing is checked.
constexpr std::size_t kRoomPerWorker = std::size_t{65} << 20;  // beside its stack
constexpr std::size_t kRoomForTheWork = std::size_t{256} << 20;

bool may_start_workers(Workers& w) {
    const std::size_t wanted = static_cast<std::size_t>(w.arena.max_concurrency()) - 1;
    const std::size_t joined = w.joined.count();
    if (joined >= wanted) return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    // The process's mapped size, in pages, is the first number of statm.
    std::size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages == 0) return false;
    const std::size_t mapped = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t stack =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::thread_stack_size);
    const std::size_t need = (wanted - joined) * (stack + kRoomPerWorker) + kRoomForTheWork;
    return mapped < limit.rlim_cur && limit.rlim_cur - mapped >= need;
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

std::size_t thread_count() {
    if (g_forked.load(std::memory_order_relaxed)) return 1;
    return static_cast<std::size_t>(arena().max_concurrency());
}

namespace detail {
void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece) {
    // Each calling thread's runs hand a piece, where they can, to the worker
    // that ran the same piece in its previous run: in an expression such as
    // (a + b) * c the second pass then reads the temporary from the cores
    // that wrote it, instead of drawing every line across from another
    // core (evaluated again and again at 3 * 10^5 values, the pair took a
    // quarter of the time). A worker that is late still has its pieces taken
    // by idle ones. Which thread runs a piece never changes its values.
    static thread_local oneapi::tbb::affinity_partitioner t_affinity;
    if (g_forked.load(std::memory_order_relaxed) || !may_start_workers(workers())) {
        for (std::size_t k = 0; k < pieces; ++k) piece(k);
        return;
    }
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
            t_affinity);
    });
}

namespace {
// What the caller and the helpers of one run_beside share. Held by every
// queued helper task, so a task that a worker takes up only after the
// caller has returned still finds it and leaves without calling a step.
struct BesideState {
    const std::function<Next()>* step;
    std::atomic<std::size_t> stepping{0};
    std::atomic<bool> closed{false};
    char handed_over = 0;
    char steps_done = 0;
};

// Pauses before a helper's next step: a short spin, then the processor is
// given up between tries, so a helper kept waiting long costs the machine
// little.
constexpr unsigned kSpinsBeforeYield = 64;

void help(BesideState& state) {
    // Also orders the state's allocation before its release here, when this
    // task holds the last reference.
    mark_acquire(&state.handed_over);
    for (unsigned waits = 0;;) {
        // Counted first, then the check: with both sequentially consistent,
        // either the caller's wait sees this step or this helper sees the
        // caller's close, never neither.
        state.stepping.fetch_add(1);
        if (state.closed.load()) {
            state.stepping.fetch_sub(1);
            return;
        }
        Next next;
        {
            ReleaseOnExit done{&state.steps_done};
            next = (*state.step)();
        }
        state.stepping.fetch_sub(1);
        if (next == Next::stop) return;
        if (next == Next::step) {
            waits = 0;
        } else if (++waits < kSpinsBeforeYield) {
            _mm_pause();
        } else {
            std::this_thread::yield();
        }
    }
}
}  // namespace

void run_beside(std::size_t helpers, const std::function<Next()>& step, const std::function<void()>& work) {
    if (g_forked.load(std::memory_order_relaxed) || !may_start_workers(workers())) {
        // Help is never needed for the result.
        work();
        return;
    }
    std::shared_ptr<BesideState> state;
    try {
        state = std::make_shared<BesideState>();
    } catch (const std::bad_alloc&) {
        // Help is never needed for the result.
        work();
        return;
    }
    state->step = &step;
    mark_release(&state->handed_over);
    try {
        for (std::size_t k = 0; k < helpers; ++k) arena().enqueue([state]() noexcept { help(*state); });
    } catch (const std::bad_alloc&) {
        // Fewer helpers, then.
    }
    struct CloseAndWait {
        BesideState& state;
        ~CloseAndWait() {
            state.closed.store(true);
            // Only steps under way are waited for, each a short piece.
            for (unsigned waits = 0; state.stepping.load() != 0; ++waits) {
                if (waits < kSpinsBeforeYield)
                    _mm_pause();
                else
                    std::this_thread::yield();
            }
            mark_acquire(&state.steps_done);
        }
    } close_and_wait{*state};
    work();
}

}  // namespace detail

}  // namespace th::pool
