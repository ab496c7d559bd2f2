#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace th::cpu {
namespace {

// The widest level both the processor and TELO_HUB_CPU allow. The CPU model
// is set up first because this initialiser may run before the compiler
// runtime's own constructors.
Level detect() {
    __builtin_cpu_init();
    Level level = Level::kBaseline;
    if (__builtin_cpu_supports("avx2")) {
        level = Level::kAvx2;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2"))
            level = Level::kAvx512;
    }
    const char* cap = std::getenv("TELO_HUB_CPU");
    if (cap && std::strcmp(cap, "baseline") == 0) return Level::kBaseline;
    if (cap && std::strcmp(cap, "avx2") == 0 && level == Level::kAvx512) return Level::kAvx2;
    return level;
}

}  // namespace

const Level kLevel = detect();

const bool kHasAvx2 = kLevel != Level::kBaseline;
const bool kHasAvx512 = kLevel == Level::kAvx512;

}  // namespace th::cpu
