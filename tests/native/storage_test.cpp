// Stress of the element storage without Python: threads allocate buffers of
// many size classes, write their own pattern, check it and release them, so
// that a buffer handed to two owners at once, or a zero-filled buffer that
// still holds an old value, shows as a wrong element. Then the cache must
// give its memory back after a second of idleness, a loop of mid-size
// temporaries must reuse its pages, and a thread that ends must give back
// the small blocks it kept.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/storage.h"

namespace {

constexpr std::size_t kSizes[] = {1, 10, 16, 100, 128, 129, 131'071, 131'072, 200'000, 262'144, 262'145, 1'000'003};
constexpr int kThreads = 8;
constexpr int kRounds = 60;

// Only the cache check uses it, and sanitizer builds leave that check out.
[[maybe_unused]] long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

[[maybe_unused]] long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool fail(const char* what, int thread, std::size_t n) {
    std::fprintf(stderr, "%s (thread %d, %zu elements)\n", what, thread, n);
    return false;
}

bool worker(int thread) {
    unsigned state = 12345u + static_cast<unsigned>(thread);
    for (int round = 0; round < kRounds; ++round) {
        state = state * 1103515245u + 12345u;
        std::size_t n = kSizes[(state >> 16) % (sizeof kSizes / sizeof kSizes[0])];
        const double mark = thread * 1000.0 + round;
        th::Buffer held(n);
        std::fill(held.data(), held.data() + n, mark);
        th::Buffer zeroed = th::Buffer::zeroed(n);
        for (std::size_t i = 0; i < n; ++i)
            if (zeroed.data()[i] != 0.0 || std::signbit(zeroed.data()[i]))
                return fail("zero-filled storage holds an old value", thread, n);
        std::fill(zeroed.data(), zeroed.data() + n, -mark);
        std::this_thread::yield();
        for (std::size_t i = 0; i < n; ++i)
            if (held.data()[i] != mark || zeroed.data()[i] != -mark)
                return fail("a buffer was written by another owner", thread, n);
        if (reinterpret_cast<std::uintptr_t>(held.data()) % 64 != 0) return fail("misaligned buffer", thread, n);
    }
    return true;
}

}  // namespace

int main() {
    std::vector<std::thread> threads;
    std::vector<char> ok(kThreads, 0);
    for (int k = 0; k < kThreads; ++k) threads.emplace_back([&, k] { ok[k] = worker(k); });
    for (auto& t : threads) t.join();
    for (char good : ok)
        if (!good) return 1;

    bool refused = false;
    try {
        th::Buffer impossible(std::size_t{1} << 62);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    if (!refused) return fail("an impossible size was granted", -1, std::size_t{1} << 62), 1;

#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's builds keep freed buffers too (so its stage
    // covers their reuse), unreadable while they wait, and hand them out
    // readable up to their last element only.
    for (std::size_t n : {std::size_t{3}, std::size_t{100'000}}) {
        double* freed;
        {
            th::Buffer first(n);
            freed = first.data();
        }
        if (!__asan_address_is_poisoned(freed)) return fail("a cached buffer is readable", -1, n), 1;
        th::Buffer again(n);
        if (again.data() != freed) return fail("a freed buffer was not reused", -1, n), 1;
        if (__asan_region_is_poisoned(again.data(), n * sizeof(double)))
            return fail("a reused buffer is not readable", -1, n), 1;
        if (!__asan_address_is_poisoned(again.data() + n)) return fail("the tail of a buffer is readable", -1, n), 1;
    }
#endif

#if !defined(TELO_HUB_SANITIZED)  // no cache under the thread sanitizer; ASan's own memory blurs the counts
    // Freed large buffers stay resident in the cache; idle for a second,
    // they go back at its next use, a small allocation too.
    constexpr std::size_t kLarge = 1'000'000;
    constexpr long kLargeKib = 4 * kLarge * sizeof(double) / 1024;
    {
        std::vector<th::Buffer> large;
        for (int k = 0; k < 4; ++k) {
            large.emplace_back(kLarge + static_cast<std::size_t>(k) * 300'000);  // four size classes
            std::memset(large.back().data(), 1, large.back().size() * sizeof(double));
        }
    }
    long cached = resident_kib();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    th::Buffer small(8);
    long after = resident_kib();
    if (cached - after < kLargeKib) {
        std::fprintf(stderr, "the idle cache gave back %ld KiB, expected at least %ld KiB\n", cached - after, kLargeKib);
        return 1;
    }

    // Temporaries freed together, as an expression's are: from the second
    // round on their pages are reused, never given back and faulted in
    // again. Each case is one that used to make the C allocator shrink its
    // heap after every round.
    struct Temporaries {
        std::size_t n;
        int count;
    };
    for (Temporaries case_ : {Temporaries{12'000, 10}, Temporaries{20'000, 3}, Temporaries{100'000, 3},
                              Temporaries{130'000, 3}}) {
        long before = 0;
        for (int round = 0; round < 20; ++round) {
            if (round == 1) before = page_faults();
            std::vector<th::Buffer> held;
            for (int k = 0; k < case_.count; ++k) {
                held.emplace_back(case_.n);
                std::memset(held.back().data(), 1, case_.n * sizeof(double));
            }
        }
        const long faults = page_faults() - before;
        if (faults > 40) {
            std::fprintf(stderr, "%d temporaries of %zu doubles took %ld page faults in 19 rounds\n", case_.count,
                         case_.n, faults);
            return 1;
        }
    }

    // A thread keeps the small blocks it frees for its next requests; when
    // it ends they go back to the C allocator.
    const std::size_t in_use_before = mallinfo2().uordblks;
    std::thread keeper([] {
        std::vector<th::Buffer> blocks;
        for (std::size_t n = 1; n <= 128; ++n)
            for (int k = 0; k < 8; ++k) blocks.emplace_back(n);
    });
    keeper.join();
    const std::size_t in_use_after = mallinfo2().uordblks;
    if (in_use_after > in_use_before + 16 * 1024) {
        std::fprintf(stderr, "an ended thread left %zu bytes of small blocks\n", in_use_after - in_use_before);
        return 1;
    }
#endif
    return 0;
}
