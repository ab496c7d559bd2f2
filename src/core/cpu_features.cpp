#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace th::cpu {
namespace {

enum class Level { Baseline, Avx2, Avx512 };

// The widest level both the processor and TELO_HUB_CPU allow. The CPU model
// is set up first because this initialiser may run before the compiler
// runtime's own constructors.
Level detect() {
    __builtin_cpu_init();
    Level level = Level::Baseline;
    if (__builtin_cpu_supports("avx2")) {
        level = Level::Avx2;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2"))
            level = Level::Avx512;
    }
    const char* cap = std::getenv("TELO_HUB_CPU");
    if (cap && std::strcmp(cap, "baseline") == 0) return Level::Baseline;
    if (cap && std::strcmp(cap, "avx2") == 0 && level == Level::Avx512) return Level::Avx2;
    return level;
}

const Level kLevel = detect();

}  // namespace

const bool kHasAvx2 = kLevel != Level::Baseline;
const bool kHasAvx512 = kLevel == Level::Avx512;

}  // namespace th::cpu
