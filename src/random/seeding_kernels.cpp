#include "random/seeding_kernels.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "core/errors.h"

namespace th::random {
namespace {

// The process's first seed: 0 in `state` while none was given, 1 once the
// writer has claimed it, 2 once `value` holds it. Written once, by
// compare-and-swap; readers only trust `value` after seeing 2.
std::atomic<int> g_first_seed_state{0};
std::atomic<std::uint64_t> g_first_seed_value{0};

// Thread identifiers are handed out from a counter, so no two threads of the
// process ever share one, even when one starts after another has ended
// (a system thread handle may be reused then).
std::atomic<std::uint64_t> g_next_thread_id{1};

std::uint64_t this_thread_id() noexcept {
    thread_local const std::uint64_t id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    return id;
}

struct ModuleSlot {
    bool created = false;
    bool held = false;
    Rng rng;
};
thread_local ModuleSlot t_slot;

std::uint64_t thread_seed() noexcept {
    return first_module_seed() + siphash13(this_thread_id()) * kGolden;
}

}  // namespace

ModuleRngHold::ModuleRngHold() {
    ModuleSlot& slot = t_slot;
    TH_CHECK(!slot.held, "the thread's module generator is already in use");
    if (!slot.created) {
        slot.rng = Rng::from_seed(thread_seed());
        slot.created = true;
    }
    slot.held = true;
    rng_ = &slot.rng;
}

ModuleRngHold::~ModuleRngHold() { t_slot.held = false; }

void reseed_module_rng(std::uint64_t seed) {
    int expected = 0;
    if (g_first_seed_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_first_seed_value.store(seed, std::memory_order_relaxed);
        g_first_seed_state.store(2, std::memory_order_release);
    }
    ModuleSlot& slot = t_slot;
    TH_CHECK(!slot.held, "the thread's module generator is already in use");
    slot.rng = Rng::from_seed(seed);
    slot.created = true;
}

std::uint64_t first_module_seed() noexcept {
    // A reader that meets the claim half-way (state 1) sees the seed as not
    // yet given, exactly as if it had read a moment earlier.
    if (g_first_seed_state.load(std::memory_order_acquire) == 2) return g_first_seed_value.load(std::memory_order_relaxed);
    return kDefaultSeed;
}

std::uint64_t platform_random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t have = 0;
    while (have < sizeof value) {
        const ssize_t got = getrandom(bytes + have, sizeof value - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No system call for it (an old kernel): the library's device.
            std::random_device device;
            return static_cast<std::uint64_t>(device()) << 32 | device();
        }
    }
    return value;
}

}  // namespace th::random
