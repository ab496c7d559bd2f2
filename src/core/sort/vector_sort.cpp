#include "core/sort/vector_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "core/cpu_features.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/quicksort_avx512.h"

namespace th::sort {
namespace {

static_assert(sizeof(Keyed) == sizeof(hwy::uint128_t) && alignof(Keyed) == alignof(hwy::uint128_t));

// The library picks its widest instruction set by itself; the targets
// beyond what cpu_features allows are taken from it before its first sort.
// A lower target bit is a wider target, and the library's versions differ
// in which AVX-512 targets they know, so the cap takes every bit below
// the widest target allowed. The library's list of supported targets is
// read before the cap: reading it sets the dispatch anew from all that the
// processor has, which would undo a cap made before. With none left the
// library falls back to the target it was compiled for, which may lack
// vectors: that one sorts 64-bit keys but stops the process on 128-bit
// ones. Returns whether a target with vectors of 128 bits or wider is left.
bool cap_targets() {
    const std::uint32_t offered = static_cast<std::uint32_t>(hwy::SupportedTargets());
    std::uint32_t beyond = 0;
    if (!cpu::kHasAvx2)
        beyond = (HWY_SSSE3 << 1) - 1;
    else if (!cpu::kHasAvx512)
        beyond = HWY_AVX2 - 1;
    if (beyond != 0) hwy::DisableTargets(beyond);
    return (offered & ~beyond & ((HWY_SSSE3 << 1) - 1)) != 0;
}

bool pairs_on_vectors() {
    static const bool vectors = cap_targets();
    return vectors;
}

// One sorter per thread: a sorter holds scratch that two sorts at once
// must not share.
const hwy::Sorter& sorter() {
    (void)pairs_on_vectors();  // the cap comes first
    thread_local const hwy::Sorter local;
    return local;
}

bool pair_less(const Keyed& x, const Keyed& y) noexcept { return x.key < y.key || (x.key == y.key && x.pos < y.pos); }

// Below this length an insertion sort costs less than a call into the
// library (short lanes of the sorts along an axis).
constexpr std::size_t kVectorSortMin = 32;

}  // namespace

void vector_sort(std::uint64_t* keys, std::size_t n) {
    if (n < kVectorSortMin) {
        std::sort(keys, keys + n);
        return;
    }
    KeySort sort(keys, n);
    sort.take(n);
    sort.finish();
}

// Doubles sort as doubles, on AVX2 and AVX-512 by a sort of our own, which
// runs ahead of the library's there; without AVX2, by the library, which
// pads its vectors with the largest finite double: that takes no
// infinity's place since none is given. Between finite numbers other than zero only equal
// bits compare equal, so either gives the same bytes.
void vector_sort(double* values, std::size_t n) noexcept {
    if (n < kVectorSortMin)
        std::sort(values, values + n);
    else if (cpu::kHasAvx512)
        sort_avx512(values, n);
    else if (cpu::kHasAvx2)
        sort_avx2(values, n);
    else
        sorter()(values, n, hwy::SortAscending());
}

namespace detail {

void library_sort(std::uint64_t* keys, std::size_t n) {
    if (n < kVectorSortMin)
        std::sort(keys, keys + n);
    else
        sorter()(keys, n, hwy::SortAscending());
}

}  // namespace detail

void vector_sort(Keyed* pairs, std::size_t n) noexcept {
    if (n >= kVectorSortMin && pairs_on_vectors())
        sorter()(reinterpret_cast<hwy::uint128_t*>(pairs), n, hwy::SortAscending());
    else
        std::sort(pairs, pairs + n, pair_less);
}

}  // namespace th::sort
