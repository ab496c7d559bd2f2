// Compress: the lanes of a vector chosen by a mask moved to its front, in
// their order. AVX-512 has the instruction; AVX2 has none, so one table
// gives, for each mask of four 64-bit lanes, the 32-bit lane indices of
// the one permute that does it. The same table's rows put the lanes left
// out after the chosen ones, in their order, so that one permute also
// splits a vector in two (a partition's step). The other AVX2 lane moves
// of the partitions (expand, rotate, a store's first lanes) are built
// beside it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "core/cpu_features.h"

namespace th::sort {

namespace detail {

struct LaneMoves {
    alignas(32) std::int32_t compress[16][8];  // chosen lanes first, then the others, each in order
    alignas(32) std::int32_t expand[16][8];    // the first lanes to the chosen ones; the others their own
    alignas(32) std::int64_t first[5][4];      // all ones in the first c lanes
    alignas(32) std::int32_t rotate[4][8];     // lane j takes lane (j + c) % 4
};

constexpr LaneMoves make_lane_moves() {
    LaneMoves t{};
    for (int mask = 0; mask < 16; ++mask) {
        int to = 0;
        for (int chosen = 1; chosen >= 0; --chosen)
            for (int lane = 0; lane < 4; ++lane)
                if ((mask >> lane & 1) == chosen) {
                    t.compress[mask][2 * to] = 2 * lane;
                    t.compress[mask][2 * to + 1] = 2 * lane + 1;
                    ++to;
                }
        int taken = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const int from = (mask >> lane & 1) != 0 ? taken++ : lane;
            t.expand[mask][2 * lane] = 2 * from;
            t.expand[mask][2 * lane + 1] = 2 * from + 1;
        }
    }
    for (int c = 0; c <= 4; ++c)
        for (int lane = 0; lane < 4; ++lane) t.first[c][lane] = lane < c ? -1 : 0;
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane) {
            t.rotate[c][2 * lane] = 2 * ((lane + c) % 4);
            t.rotate[c][2 * lane + 1] = 2 * ((lane + c) % 4) + 1;
        }
    return t;
}

inline constexpr LaneMoves kLaneMoves = make_lane_moves();

TH_TARGET_AVX2 inline __m256i lane_order(const std::int32_t (&row)[8]) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

}  // namespace detail

// The lanes of v whose bit of `mask` (0 to 15) is set first, then the
// others, each in their order.
TH_TARGET_AVX2 inline __m256i compress4(__m256i v, unsigned mask) noexcept {
    return _mm256_permutevar8x32_epi32(v, detail::lane_order(detail::kLaneMoves.compress[mask]));
}
TH_TARGET_AVX2 inline __m256d compress4(__m256d v, unsigned mask) noexcept {
    return _mm256_castps_pd(
        _mm256_permutevar8x32_ps(_mm256_castpd_ps(v), detail::lane_order(detail::kLaneMoves.compress[mask])));
}

// The lanes of v whose bit of `mask` is set first, in their order; zeros
// after them.
TH_TARGET_AVX512 inline __m512i compress8(__m512i v, unsigned mask) noexcept {
    return _mm512_maskz_compress_epi64(static_cast<__mmask8>(mask), v);
}
TH_TARGET_AVX512 inline __m512d compress8(__m512d v, unsigned mask) noexcept {
    return _mm512_maskz_compress_pd(static_cast<__mmask8>(mask), v);
}

// The first lanes of x spread to the lanes of `mask`, in order; the other
// lanes hold x's own.
TH_TARGET_AVX2 inline __m256d expand4(__m256d x, unsigned mask) noexcept {
    return _mm256_castps_pd(
        _mm256_permutevar8x32_ps(_mm256_castpd_ps(x), detail::lane_order(detail::kLaneMoves.expand[mask])));
}

// Lane j of the result: lane (j + c) % 4 of x.
TH_TARGET_AVX2 inline __m256d rotate4(__m256d x, unsigned c) noexcept {
    return _mm256_castps_pd(
        _mm256_permutevar8x32_ps(_mm256_castpd_ps(x), detail::lane_order(detail::kLaneMoves.rotate[c % 4])));
}

// A mask of the first c lanes, for the stores that must write only those.
TH_TARGET_AVX2 inline __m256i first_lanes(unsigned c) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(detail::kLaneMoves.first[c]));
}

// The lanes of a compare's result, as bits.
TH_TARGET_AVX2 inline unsigned lanes_of(__m256d m) noexcept { return static_cast<unsigned>(_mm256_movemask_pd(m)); }

inline unsigned lane_count(unsigned mask) noexcept { return static_cast<unsigned>(std::popcount(mask)); }

}  // namespace th::sort
