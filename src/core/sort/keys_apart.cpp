#include "core/sort/keys_apart.h"

#include <bit>

#include "core/cpu_features.h"
#include "core/sort/compress_avx2.h"

namespace th::sort {
namespace {

std::size_t others_scalar(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                          std::uint64_t* out) noexcept {
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
        bool chosen = false;
        for (std::size_t j = 0; j < count; ++j) chosen |= keys[i] == few[j];
        out[k] = keys[i];  // written where the next one goes: no branch on the keys
        k += std::size_t{!chosen};
    }
    return k;
}

TH_TARGET_AVX512 std::size_t others_avx512(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few,
                                           std::size_t count, std::uint64_t* out) noexcept {
    __m512i chosen[kApartKeys];
    for (std::size_t j = 0; j < count; ++j) chosen[j] = _mm512_set1_epi64(static_cast<long long>(few[j]));
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512i x = _mm512_maskz_loadu_epi64(live, keys + i);
        __mmask8 kept = live;
        for (std::size_t j = 0; j < count; ++j) kept &= _mm512_cmpneq_epi64_mask(x, chosen[j]);
        const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(kept)));
        const __m512i packed = _mm512_maskz_compress_epi64(kept, x);
        // k <= i: a whole vector stays below out + m while one is read.
        if (live == 0xFF)
            _mm512_storeu_si512(out + k, packed);
        else
            _mm512_mask_storeu_epi64(out + k, static_cast<__mmask8>((1u << taken) - 1), packed);
        k += taken;
    }
    return k;
}

TH_TARGET_AVX2 std::size_t others_avx2(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few,
                                       std::size_t count, std::uint64_t* out) noexcept {
    __m256i chosen[kApartKeys];
    for (std::size_t j = 0; j < count; ++j) chosen[j] = _mm256_set1_epi64x(static_cast<long long>(few[j]));
    std::size_t k = 0;
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i));
        __m256i hit = _mm256_setzero_si256();
        for (std::size_t j = 0; j < count; ++j) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi64(x, chosen[j]));
        const int kept = ~_mm256_movemask_pd(_mm256_castsi256_pd(hit)) & 0xF;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), compress4(x, kept));  // k <= i
        k += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(kept)));
    }
    return k + others_scalar(keys + i, m - i, few, count, out + k);
}

}  // namespace

std::size_t keys_other_than(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                            std::uint64_t* out) noexcept {
    if (cpu::kHasAvx512) return others_avx512(keys, m, few, count, out);
    if (cpu::kHasAvx2) return others_avx2(keys, m, few, count, out);
    return others_scalar(keys, m, few, count, out);
}

}  // namespace th::sort
