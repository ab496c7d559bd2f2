// AVX2 stand-ins for AVX-512's compress and expand of four doubles: a
// permutation per mask of the four lanes, from a table of sixteen.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "core/cpu_features.h"

namespace th::sorting::detail {

// For each mask of four lanes, the 32-bit lane indices that gather the
// chosen doubles first, in their order (`compress`), or that hand the
// chosen lanes, in their order, the first doubles (`expand`).
struct LaneTables {
    alignas(32) std::int32_t compress[16][8];
    alignas(32) std::int32_t expand[16][8];
    alignas(32) std::int64_t first[5][4];  // all ones in the first c lanes
    alignas(32) std::int32_t rotate[4][8];  // lane j takes lane (j + c) % 4
};

constexpr LaneTables make_lane_tables() {
    LaneTables t{};
    for (int mask = 0; mask < 16; ++mask) {
        int taken = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if (mask >> lane & 1) {
                t.compress[mask][2 * taken] = 2 * lane;
                t.compress[mask][2 * taken + 1] = 2 * lane + 1;
                t.expand[mask][2 * lane] = 2 * taken;
                t.expand[mask][2 * lane + 1] = 2 * taken + 1;
                ++taken;
            } else {
                t.expand[mask][2 * lane] = 2 * lane;
                t.expand[mask][2 * lane + 1] = 2 * lane + 1;
            }
        }
        for (int lane = taken; lane < 4; ++lane) {
            t.compress[mask][2 * lane] = 2 * lane;
            t.compress[mask][2 * lane + 1] = 2 * lane + 1;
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

inline constexpr LaneTables kLaneTables = make_lane_tables();

// The lanes of `mask` (bit i: lane i), compressed to the front.
TH_TARGET_AVX2 inline __m256d compress4(__m256d x, unsigned mask) noexcept {
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.compress[mask]));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), index));
}

// The first lanes of x spread to the lanes of `mask`, in order; the other
// lanes hold x's own.
TH_TARGET_AVX2 inline __m256d expand4(__m256d x, unsigned mask) noexcept {
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.expand[mask]));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), index));
}

// Lane j of the result: lane (j + c) % 4 of x.
TH_TARGET_AVX2 inline __m256d rotate4(__m256d x, unsigned c) noexcept {
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.rotate[c % 4]));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), index));
}

// A mask of the first c lanes, for the stores that must write only those.
TH_TARGET_AVX2 inline __m256i first_lanes(unsigned c) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneTables.first[c]));
}

// The lanes of a compare's result, as bits.
TH_TARGET_AVX2 inline unsigned lanes_of(__m256d m) noexcept { return static_cast<unsigned>(_mm256_movemask_pd(m)); }

inline unsigned lane_count(unsigned mask) noexcept { return static_cast<unsigned>(std::popcount(mask)); }

}  // namespace th::sorting::detail
