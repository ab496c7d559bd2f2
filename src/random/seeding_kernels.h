// The owners of generators that live beyond one call: each thread's module
// generator, the process's first seed, and fresh seeds from the operating
// system for objects made without one.
#pragma once

#include <cstdint>

#include "random/engine_kernels.h"

namespace th::random {

// The calling thread's module generator, held for one operation: created
// on the thread's first use from the process's first seed (or the default)
// and the thread's identifier. Holding it twice on one thread is an
// internal fault; no operation calls back into Python while it holds it.
class ModuleRngHold {
public:
    ModuleRngHold();
    ~ModuleRngHold();
    ModuleRngHold(const ModuleRngHold&) = delete;
    ModuleRngHold& operator=(const ModuleRngHold&) = delete;
    Rng& rng() noexcept { return *rng_; }

private:
    Rng* rng_;
};

// Replaces the calling thread's generator with from_seed(seed), and records
// the seed as the process's first when none is recorded yet.
void reseed_module_rng(std::uint64_t seed);

// The first seed given in the process, or kDefaultSeed.
std::uint64_t first_module_seed() noexcept;

// A 64-bit value from the operating system's entropy source.
std::uint64_t platform_random_u64();

}  // namespace th::random
