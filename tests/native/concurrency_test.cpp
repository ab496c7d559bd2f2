// Native stress test of the shared concurrent machinery, built only in the
// sanitizer trees (make test-asan / test-tsan run it): the worker pool and
// the borrow counter, driven from many threads at once without the
// interpreter, so that the thread sanitizer sees every access they order.
//
// Exits 0 when every check holds; a failed check prints and exits 1, a race
// or a memory fault is reported by the sanitizer, which ends the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "binding/binding.h"
#include "core/pool.h"

namespace {

int g_failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

// Values written by the pieces on the workers, read back by the caller:
// the pool must order every piece's writes before its return.
void pieces_are_visible_to_the_caller() {
    for (std::size_t n : {1u, 1000u, 65537u, 1000003u}) {
        std::vector<double> out(n, -1.0);
        th::pool::parallel_for(n, 4096, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<double>(i) * 0.5;
        });
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) same = same && out[i] == static_cast<double>(i) * 0.5;
        expect(same, "every element written by its piece");
    }
}

// Data the caller wrote before the call must be visible inside the pieces.
void caller_writes_are_visible_to_pieces() {
    const std::size_t n = 200000;
    std::vector<double> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<double>(i);
    std::vector<double> out(n);
    th::pool::parallel_for(n, 1000, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = in[i] + 1.0;
    });
    expect(out[n - 1] == static_cast<double>(n), "pieces read the caller's data");
}

// A piece that throws: the exception reaches the caller, the pool survives.
void exceptions_reach_the_caller() {
    bool caught = false;
    try {
        th::pool::parallel_for(100000, 1000, [&](std::size_t begin, std::size_t) {
            if (begin == 50000) throw std::runtime_error("piece failed");
        });
    } catch (const std::runtime_error&) {
        caught = true;
    }
    expect(caught, "a piece's exception is rethrown on the caller");
    pieces_are_visible_to_the_caller();
}

// Many callers share the one arena at once, as free-threaded callers do;
// the first use (the arena's creation) races on purpose.
void many_callers_share_the_pool() {
    const int callers = 8;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&, c] {
            (void)th::pool::thread_count();
            for (int round = 0; round < 20; ++round) {
                const std::size_t n = 50000 + static_cast<std::size_t>(c) * 1000;
                std::vector<double> out(n);
                th::pool::parallel_for(n, 2048, [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) out[i] = static_cast<double>(i + c);
                });
                for (std::size_t i = 0; i < n; ++i)
                    if (out[i] != static_cast<double>(i + c)) {
                        wrong.fetch_add(1);
                        break;
                    }
            }
        });
    }
    for (auto& t : threads) t.join();
    expect(wrong.load() == 0, "concurrent callers each get their own result");
}

// Help lent beside the caller's work: steps read what the caller wrote
// before the call, and none is under way or starts once the call has
// returned, though helper tasks are often still queued then. Several
// callers at once, each round with work about as long as a helper's
// wake-up. `open[c]` is global, so that a late step checks it safely.
std::atomic<bool> g_open[4];

void help_ends_with_the_call() {
    std::atomic<long> late{0}, stale{0}, steps{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c) {
        threads.emplace_back([&, c] {
            for (int round = 0; round < 300; ++round) {
                std::vector<double> data(1024, static_cast<double>(round));
                std::atomic<long> here{0};
                g_open[c].store(true);
                th::pool::beside(
                    3,
                    [&]() noexcept {
                        if (!g_open[c].load()) late.fetch_add(1);
                        for (double v : data)
                            if (v != static_cast<double>(round)) stale.fetch_add(1);
                        here.fetch_add(1);
                        steps.fetch_add(1);
                        if (!g_open[c].load()) late.fetch_add(1);
                        return here.load() < 50 ? th::pool::Next::step : th::pool::Next::pause;
                    },
                    [&] {
                        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 3 * 20);
                        while (std::chrono::steady_clock::now() < until) {
                        }
                    });
                g_open[c].store(false);
            }
        });
    }
    for (auto& t : threads) t.join();
    expect(late.load() == 0, "no step runs after its call has returned");
    expect(stale.load() == 0, "steps read the caller's data");
    expect(th::pool::thread_count() < 2 || steps.load() > 0, "helpers run beside the work");
}

// The borrow counter as the only guard of a plain value: a writer changes
// it under the exclusive borrow, readers check it under shared borrows. A
// missing acquire or release ordering shows as a race on `value`.
void borrow_counter_orders_the_value() {
    th::BorrowFlag flag;
    std::vector<double> value(64, 0.0);
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, exclusive_taken{0}, shared_taken{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            // Six readers may hold the counter for long stretches on a busy
            // machine: a writer keeps trying (yielding between tries) until
            // it has written a fixed number of times, or a generous deadline.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int round = 1; round <= 2000 && std::chrono::steady_clock::now() < deadline;) {
                if (!flag.try_exclusive()) {
                    std::this_thread::yield();
                    continue;
                }
                for (double& v : value) v = static_cast<double>(round * 2 + w);
                exclusive_taken.fetch_add(1, std::memory_order_relaxed);
                flag.release_exclusive();
                ++round;
            }
        });
    }
    for (int r = 0; r < 6; ++r) {
        threads.emplace_back([&] {
            // On a loaded machine the writers may finish before a reader
            // has started: the readers go on until one has read.
            while (!stop.load(std::memory_order_relaxed) || shared_taken.load() == 0) {
                if (!flag.try_shared()) {
                    std::this_thread::yield();
                    continue;
                }
                const double first = value[0];
                for (double v : value)
                    if (v != first) torn.fetch_add(1, std::memory_order_relaxed);
                shared_taken.fetch_add(1, std::memory_order_relaxed);
                flag.release_shared();
                // Six readers that take the counter back at once would keep
                // it from ever reaching zero on a busy machine, and the
                // writers would wait out their deadline without a turn.
                std::this_thread::yield();
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop.store(true);
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    expect(torn.load() == 0, "no reader sees a half-written value");
    expect(exclusive_taken.load() > 0 && shared_taken.load() > 0, "both kinds of borrow were taken");
    expect(flag.count.load() == 0, "the counter is free at the end");
}

}  // namespace

int main() {
    pieces_are_visible_to_the_caller();
    caller_writes_are_visible_to_pieces();
    exceptions_reach_the_caller();
    many_callers_share_the_pool();
    help_ends_with_the_call();
    borrow_counter_orders_the_value();
    if (g_failures) return 1;
    std::puts("concurrency test: all checks hold");
    return 0;
}
