/*
 * Both seeds rest on one static value, drawn at the first call and kept for the rest of the
 * process; the second mixes a call count into it.
 */
#include "core/sort/pivot_random.h"

#include <atomic>
#include <chrono>
#include <random>

namespace th::sort {

std::uint64_t process_entropy() noexcept {
    static const std::uint64_t entropy = []() noexcept -> std::uint64_t {
        try {
            std::random_device device;
            return std::uint64_t{device()} << 32 | device();
        } catch (...) {  // no entropy source: the clock still differs from run to run
            return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }();
    return entropy;
}

std::uint64_t unforeseen_seed() noexcept {
    static std::atomic<std::uint64_t> calls{0};
    // Relaxed order suffices: fetch_add still hands concurrent callers different counts.
    return PivotRandom(process_entropy() ^ calls.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03u).next();
}

}  // namespace th::sort
