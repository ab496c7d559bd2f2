#include "core/cpu_features.h"

namespace th::cpu {

// The CPU model is set up first because this initialiser may run before
// the compiler runtime's own constructors.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace th::cpu
