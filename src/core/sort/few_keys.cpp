#include "core/sort/few_keys.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "core/cpu_features.h"
#include "core/sort/compress_avx2.h"

namespace th::sort {
namespace {

// The key of x among the few, or keys.count for none.
std::size_t key_index(double x, const FewKeys& keys) noexcept {
    const std::size_t numbers = keys.count - std::size_t{keys.nan_last};
    for (std::size_t j = 0; j < numbers; ++j)
        if (x == keys.values[j]) return j;
    return keys.nan_last && x != x ? numbers : keys.count;
}

bool count_scalar(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = key_index(values[i], keys);
        if (j == keys.count) return false;
        ++counts[j];
    }
    return true;
}

void scatter_scalar(const double* values, std::size_t m, std::size_t first, const FewKeys& keys, double* order,
                    std::size_t* at) noexcept {
    for (std::size_t i = 0; i < m; ++i) order[at[key_index(values[i], keys)]++] = static_cast<double>(first + i);
}

std::size_t gather_scalar(const double* values, std::size_t m, double key, bool nan, double* out) noexcept {
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double x = values[i];
        out[k] = x;  // written where the next one goes: no branch on the values
        k += nan ? std::size_t{x != x} : std::size_t{x == key};
    }
    return k;
}

// Lanes of one mask bit each: which match key j (a NaN key matches the
// unordered ones).
TH_TARGET_AVX512 __mmask8 match8(__m512d x, __m512d key, bool nan, __mmask8 live) noexcept {
    return nan ? _mm512_mask_cmp_pd_mask(live, x, x, _CMP_UNORD_Q) : _mm512_mask_cmp_pd_mask(live, x, key, _CMP_EQ_OQ);
}

// The counts of a block with the number of keys, and whether the last is
// the NaNs', fixed (kKeys, kNan): the keys and their counts then stay in
// registers, where a loop over a number known only as it runs keeps the
// counts in memory and waits on a store and a load of each at every vector.
struct CountAvx512 {
    template <std::size_t kKeys, bool kNan>
    TH_TARGET_AVX512 static bool run(const double* values, std::size_t m, const FewKeys& keys,
                                     std::size_t* counts) noexcept {
        __m512d key[kKeys];
        // Each key's count in eight lanes, a lane per position modulo eight.
        __m512i lanes[kKeys];
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kKeys; ++j) {
            key[j] = _mm512_set1_pd(keys.values[j]);
            lanes[j] = _mm512_setzero_si512();
        }
        const __m512i one = _mm512_set1_epi64(1);
        bool all_seen = true;
        for (std::size_t i = 0; i < m && all_seen; i += 8) {
            const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
            const __m512d x = _mm512_maskz_loadu_pd(live, values + i);
            __mmask8 seen = 0;
#pragma GCC unroll 16
            for (std::size_t j = 0; j < kKeys; ++j) {
                const __mmask8 hit = match8(x, key[j], kNan && j + 1 == kKeys, live);
                lanes[j] = _mm512_mask_add_epi64(lanes[j], hit, lanes[j], one);
                seen |= hit;
            }
            all_seen = seen == live;
        }
        for (std::size_t j = 0; j < kKeys; ++j) {
            alignas(64) std::uint64_t lane[8];
            _mm512_store_si512(lane, lanes[j]);
            for (std::uint64_t c : lane) counts[j] += c;
        }
        return all_seen;
    }
};

TH_TARGET_AVX512 void scatter_avx512(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                                     double* order, std::size_t* at, const std::size_t* end) noexcept {
    __m512d key[kFewKeys];
    for (std::size_t j = 0; j < keys.count; ++j) key[j] = _mm512_set1_pd(keys.values[j]);
    const std::size_t nan = keys.nan_last ? keys.count - 1 : kFewKeys;
    // Positions below 2^53, exact as doubles, counted in doubles.
    __m512d position = _mm512_add_pd(_mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_pd(static_cast<double>(first)));
    const __m512d step = _mm512_set1_pd(8.0);
    // The places in locals: the vector stores, which may alias anything
    // they reach, cannot reach these, so the places stay out of memory's way.
    std::size_t next[kFewKeys], stop[kFewKeys];
    std::copy(at, at + keys.count, next);
    std::copy(end, end + keys.count, stop);
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512d x = _mm512_maskz_loadu_pd(live, values + i);
        for (std::size_t j = 0; j < keys.count; ++j) {
            // Without a branch on whether the key is there, which the data
            // decide: a vector of none stores nothing anyone reads.
            const __mmask8 hit = match8(x, key[j], j == nan, live);
            const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hit)));
            const __m512d packed = _mm512_maskz_compress_pd(hit, position);
            if (stop[j] - next[j] >= 8)
                _mm512_storeu_pd(order + next[j], packed);
            else
                _mm512_mask_storeu_pd(order + next[j], static_cast<__mmask8>((1u << taken) - 1), packed);
            next[j] += taken;
        }
        position = _mm512_add_pd(position, step);
    }
    std::copy(next, next + keys.count, at);
}

TH_TARGET_AVX512 std::size_t gather_avx512(const double* values, std::size_t m, double key, bool nan,
                                           double* out) noexcept {
    const __m512d wanted = _mm512_set1_pd(key);
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512d x = _mm512_maskz_loadu_pd(live, values + i);
        const __mmask8 hit = match8(x, wanted, nan, live);
        const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hit)));
        const __m512d packed = _mm512_maskz_compress_pd(hit, x);
        // k <= i: a whole vector stays below out + m while one is read.
        if (live == 0xFF)
            _mm512_storeu_pd(out + k, packed);
        else
            _mm512_mask_storeu_pd(out + k, static_cast<__mmask8>((1u << taken) - 1), packed);
        k += taken;
    }
    return k;
}

TH_TARGET_AVX2 int match4(__m256d x, __m256d key, bool nan) noexcept {
    return _mm256_movemask_pd(nan ? _mm256_cmp_pd(x, x, _CMP_UNORD_Q) : _mm256_cmp_pd(x, key, _CMP_EQ_OQ));
}

// As CountAvx512, four lanes a vector.
struct CountAvx2 {
    template <std::size_t kKeys, bool kNan>
    TH_TARGET_AVX2 static bool run(const double* values, std::size_t m, const FewKeys& keys,
                                   std::size_t* counts) noexcept {
        __m256d key[kKeys];
        // Each key's count in four lanes: a lane of a match is all ones, -1.
        __m256i lanes[kKeys];
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kKeys; ++j) {
            key[j] = _mm256_set1_pd(keys.values[j]);
            lanes[j] = _mm256_setzero_si256();
        }
        bool all_seen = true;
        std::size_t i = 0;
        for (; i + 4 <= m && all_seen; i += 4) {
            const __m256d x = _mm256_loadu_pd(values + i);
            __m256d seen = _mm256_setzero_pd();
#pragma GCC unroll 16
            for (std::size_t j = 0; j < kKeys; ++j) {
                const __m256d hit = kNan && j + 1 == kKeys ? _mm256_cmp_pd(x, x, _CMP_UNORD_Q)
                                                           : _mm256_cmp_pd(x, key[j], _CMP_EQ_OQ);
                lanes[j] = _mm256_sub_epi64(lanes[j], _mm256_castpd_si256(hit));
                seen = _mm256_or_pd(seen, hit);
            }
            all_seen = _mm256_movemask_pd(seen) == 0xF;
        }
        for (std::size_t j = 0; j < kKeys; ++j) {
            alignas(32) std::uint64_t lane[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lane), lanes[j]);
            for (std::uint64_t c : lane) counts[j] += c;
        }
        return all_seen && count_scalar(values + i, m - i, keys, counts);
    }
};

TH_TARGET_AVX2 void scatter_avx2(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                                 double* order, std::size_t* at, const std::size_t* end) noexcept {

    __m256d key[kFewKeys];
    for (std::size_t j = 0; j < keys.count; ++j) key[j] = _mm256_set1_pd(keys.values[j]);
    const std::size_t nan = keys.nan_last ? keys.count - 1 : kFewKeys;
    __m256d position = _mm256_add_pd(_mm256_set_pd(3, 2, 1, 0), _mm256_set1_pd(static_cast<double>(first)));
    const __m256d step = _mm256_set1_pd(4.0);
    std::size_t next[kFewKeys], stop[kFewKeys];  // as in scatter_avx512
    std::copy(at, at + keys.count, next);
    std::copy(end, end + keys.count, stop);
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256d x = _mm256_loadu_pd(values + i);
        for (std::size_t j = 0; j < keys.count; ++j) {
            const int hit = match4(x, key[j], j == nan);
            const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hit)));
            const __m256d packed = _mm256_castsi256_pd(compress4(_mm256_castpd_si256(position), hit));
            if (stop[j] - next[j] >= 4) {
                _mm256_storeu_pd(order + next[j], packed);
            } else {
                alignas(32) double lane[4];
                _mm256_store_pd(lane, packed);
                for (unsigned k = 0; k < taken; ++k) order[next[j] + k] = lane[k];
            }
            next[j] += taken;
        }
        position = _mm256_add_pd(position, step);
    }
    std::copy(next, next + keys.count, at);
    scatter_scalar(values + i, m - i, first + i, keys, order, at);
}

TH_TARGET_AVX2 std::size_t gather_avx2(const double* values, std::size_t m, double key, bool nan,
                                      double* out) noexcept {
    const __m256d wanted = _mm256_set1_pd(key);
    std::size_t k = 0;
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256d x = _mm256_loadu_pd(values + i);
        const int hit = match4(x, wanted, nan);
        _mm256_storeu_pd(out + k, _mm256_castsi256_pd(compress4(_mm256_castpd_si256(x), hit)));  // k <= i
        k += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(hit)));
    }
    return k + gather_scalar(values + i, m - i, key, nan, out + k);
}

using CountBlock = bool (*)(const double*, std::size_t, const FewKeys&, std::size_t*) noexcept;

// Count::run for every number of keys, without the NaNs' key and then
// with it: entry nan * kFewKeys + keys - 1.
template <class Count, std::size_t... kEntry>
constexpr std::array<CountBlock, sizeof...(kEntry)> count_table(std::index_sequence<kEntry...>) {
    return {&Count::template run<kEntry % kFewKeys + 1, (kEntry >= kFewKeys)>...};
}

}  // namespace

bool count_few_keys(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    if (keys.count == 0 || !cpu::kHasAvx2) return count_scalar(values, m, keys, counts);
    const std::size_t at = std::size_t{keys.nan_last} * kFewKeys + keys.count - 1;
    static constexpr auto kAvx512 = count_table<CountAvx512>(std::make_index_sequence<2 * kFewKeys>());
    static constexpr auto kAvx2 = count_table<CountAvx2>(std::make_index_sequence<2 * kFewKeys>());
    return (cpu::kHasAvx512 ? kAvx512 : kAvx2)[at](values, m, keys, counts);
}

std::size_t gather_key(const double* values, std::size_t m, const FewKeys& keys, std::size_t j, double* out) noexcept {
    const bool nan = keys.nan_last && j + 1 == keys.count;
    if (cpu::kHasAvx512) return gather_avx512(values, m, keys.values[j], nan, out);
    if (cpu::kHasAvx2) return gather_avx2(values, m, keys.values[j], nan, out);
    return gather_scalar(values, m, keys.values[j], nan, out);
}

void scatter_few_keys(const double* values, std::size_t m, std::size_t first, const FewKeys& keys, double* order,
                      std::size_t* at, const std::size_t* end) noexcept {
    if (cpu::kHasAvx512)
        scatter_avx512(values, m, first, keys, order, at, end);
    else if (cpu::kHasAvx2)
        scatter_avx2(values, m, first, keys, order, at, end);
    else
        scatter_scalar(values, m, first, keys, order, at);
}

}  // namespace th::sort
