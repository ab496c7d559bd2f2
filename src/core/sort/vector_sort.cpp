#include "core/sort/vector_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <immintrin.h>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "core/cpu_features.h"
#include "core/sort/kernels.h"

namespace th::sort {
namespace {

static_assert(sizeof(Keyed) == sizeof(hwy::uint128_t) && alignof(Keyed) == alignof(hwy::uint128_t));

// The library picks its widest instruction set by itself; the targets
// beyond this process's path (the engine's table, kernels.h) are taken
// from it before its first sort. The library's list of supported targets is
// read before the cap: reading it sets the dispatch anew from all that the
// processor has, which would undo a cap made before. With none left the
// library falls back to the target it was compiled for, which may lack
// vectors: that one sorts 64-bit keys but stops the process on 128-bit
// ones. Returns whether a target with vectors of 128 bits or wider is left.
bool cap_targets() {
    const std::uint32_t offered = static_cast<std::uint32_t>(hwy::SupportedTargets());
    const std::uint32_t beyond = kernels().library_beyond;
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

// vector_select without vectors: the middle position first, then each
// side's positions among the values the selection left on that side.
// Positions count from values[0]; the piece is [from, to).
void select_piece(double* values, std::size_t from, std::size_t to, const std::size_t* at, std::size_t count) {
    if (count == 0) return;
    const std::size_t middle = count / 2, k = at[middle];
    std::nth_element(values + from, values + k, values + to);
    select_piece(values, from, k, at, middle);
    select_piece(values, k + 1, to, at + middle + 1, count - middle - 1);
}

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
    else
        kernels().sort_doubles(values, n);
}

void vector_select(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept {
    kernels().select_doubles(values, n, at, count);
}

bool doubles_in_order(const double* x, std::size_t n) noexcept {
    constexpr std::size_t kCheckBlock = 256;
    const std::size_t from = kernels().in_order_from(x, n);
    if (from == 0) return false;
    for (std::size_t i = from; i < n; i += kCheckBlock) {
        bool descent = false;
        const std::size_t end = std::min(i + kCheckBlock, n);
        // nan_last_less(x[j], x[j - 1]), in operators a compiler vectorises.
        for (std::size_t j = i; j < end; ++j)
            descent |= (x[j] < x[j - 1]) | ((x[j - 1] != x[j - 1]) & (x[j] == x[j]));
        if (descent) return false;
    }
    return true;
}

namespace detail {

// doubles_in_order eight values at a time: 0 when they fall, else where
// it stopped.
TH_TARGET_AVX512 std::size_t in_order_avx512(const double* x, std::size_t n) noexcept {
    std::size_t i = 1;
    for (; i + 8 <= n; i += 8) {
        const __m512d now = _mm512_loadu_pd(x + i), before = _mm512_loadu_pd(x + i - 1);
        const __mmask8 descent = _mm512_cmp_pd_mask(now, before, _CMP_LT_OQ) |
                                 (_mm512_cmp_pd_mask(before, before, _CMP_UNORD_Q) & _mm512_cmp_pd_mask(now, now, _CMP_ORD_Q));
        if (descent) return 0;
    }
    return i;
}

// in_order_avx512 on AVX2, four values at a time.
TH_TARGET_AVX2 std::size_t in_order_avx2(const double* x, std::size_t n) noexcept {
    std::size_t i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m256d now = _mm256_loadu_pd(x + i), before = _mm256_loadu_pd(x + i - 1);
        const __m256d descent =
            _mm256_or_pd(_mm256_cmp_pd(now, before, _CMP_LT_OQ),
                         _mm256_and_pd(_mm256_cmp_pd(before, before, _CMP_UNORD_Q), _mm256_cmp_pd(now, now, _CMP_ORD_Q)));
        if (!_mm256_testz_pd(descent, descent)) return 0;
    }
    return i;
}

std::size_t in_order_scalar(const double*, std::size_t) noexcept { return 1; }

void library_sort_doubles(double* values, std::size_t n) noexcept { sorter()(values, n, hwy::SortAscending()); }

void library_select(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept {
    select_piece(values, 0, n, at, count);
}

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
