// Native test of the sort engine's table of kernels by vector path. Each
// row must be its own level's, and whole: an entry left out of a row's
// initialiser is null, which a caller of an entry used on every path
// would call. The vector-only entries must be null on the baseline row,
// where their callers take null for "no vector pass", and no baseline
// entry may be one of a vector row's: this machine runs vector code on
// the baseline path without a fault, so only the table shows it.
//
// Exits 0 when every check holds; a failed check prints and exits 1.
#include <cstddef>
#include <cstdio>

#include "core/sort/kernels.h"

namespace {

int g_failures = 0;

void fail(const char* entry, std::size_t row) {
    std::fprintf(stderr, "FAILED: %s, row %zu\n", entry, row);
    ++g_failures;
}

}  // namespace

// The entries every path calls, and those only the vector paths have.
#define EVERY_PATH(CHECK)                                                                                        \
    CHECK(sort_doubles) CHECK(select_doubles) CHECK(in_order_from) CHECK(place_aside) CHECK(write_zeros)         \
    CHECK(count_few_keys) CHECK(scatter_few_keys) CHECK(gather_key) CHECK(fill_streamed) CHECK(keys_other_than) \
    CHECK(neighbour_steps) CHECK(count_runs) CHECK(write_runs) CHECK(gather_numbers) CHECK(number_groups)
#define VECTOR_PATHS(CHECK) \
    CHECK(run) CHECK(take) CHECK(take_keys) CHECK(count_groups) CHECK(bracket) CHECK(split_three) CHECK(lomuto)

int main() {
    using th::sort::kKernels;
    constexpr std::size_t kBaseline = static_cast<std::size_t>(th::cpu::Level::kBaseline);
    for (std::size_t row = 0; row < th::cpu::kLevels; ++row) {
        const th::sort::Kernels& k = kKernels[row];
        const bool vectors = row != kBaseline;
        if (static_cast<std::size_t>(k.level) != row) fail("level", row);
        if (k.vectors != vectors) fail("vectors", row);
#define PRESENT(entry) \
    if (!k.entry) fail(#entry " missing", row);
        EVERY_PATH(PRESENT)
#define VECTOR_ONLY(entry) \
    if ((k.entry != nullptr) != vectors) fail(#entry " on the wrong paths", row);
        VECTOR_PATHS(VECTOR_ONLY)
#define NOT_BASELINE(entry) \
    if (vectors && k.entry == kKernels[kBaseline].entry) fail(#entry " shared with the baseline", row);
        EVERY_PATH(NOT_BASELINE)
    }
    std::printf("the engine's table of kernels: %s\n", g_failures ? "FAILED" : "ok");
    return g_failures ? 1 : 0;
}
