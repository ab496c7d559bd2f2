// The lanes of an AVX2 vector of four 64-bit values chosen by a mask of
// four bits moved to its front, in order: AVX2 has no compress of its own,
// so a table gives, for each mask, the 32-bit lane indices of the one
// permute that does it.
#pragma once

#include <array>

#include "core/cpu_features.h"

namespace th::sort {

namespace detail {

constexpr std::array<std::array<int, 8>, 16> compress_indices() {
    std::array<std::array<int, 8>, 16> table{};
    for (int mask = 0; mask < 16; ++mask) {
        int to = 0;
        for (int lane = 0; lane < 4; ++lane)
            if (mask >> lane & 1) {
                table[mask][2 * to] = 2 * lane;
                table[mask][2 * to + 1] = 2 * lane + 1;
                ++to;
            }
    }
    return table;
}

alignas(32) inline constexpr std::array<std::array<int, 8>, 16> kCompress = compress_indices();

}  // namespace detail

// The lanes of v whose bit of `mask` (0 to 15) is set, first; the others
// after them, unspecified.
TH_TARGET_AVX2 inline __m256i compress4(__m256i v, int mask) noexcept {
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(detail::kCompress[mask].data()));
    return _mm256_permutevar8x32_epi32(v, lanes);
}

}  // namespace th::sort
