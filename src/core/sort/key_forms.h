// The forms KeySort (key_sort.h) gives keys on AVX2: the bits of a key and
// of the double it maps to, the keys set aside and counted, and how each
// form turns back. Shared by the intake and the writing of distinct keys.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/key_sort.h"

namespace th::sort::detail {

inline constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
// The keys that map to no finite double other than zero: below kLowEnd
// (+0.0 and the positive subnormals, whose doubles would be -inf and
// negative NaNs), from kHighBegin on (-inf and the negative NaNs, whose
// doubles would be +inf and positive NaNs), and the two in the middle,
// whose doubles would be the zeros.
inline constexpr std::uint64_t kLowEnd = std::uint64_t{1} << 52;
inline constexpr std::uint64_t kHighBegin = std::uint64_t{0xFFF} << 52;
inline constexpr std::uint64_t kMiddleLow = kTop - 1;  // the largest NaN
inline constexpr std::uint64_t kMiddleHigh = kTop;     // -0.0
// +inf and the NaN arithmetic makes, often repeated, are counted too: they
// would otherwise crowd the sort of the doubles. With the middle two, the
// keys counted are those from kInfinityBits to kTop: one compare finds a
// vector that holds none.
inline constexpr std::uint64_t kInfinityBits = std::uint64_t{0x7FF} << 52;
inline constexpr std::uint64_t kQuietNan = std::uint64_t{0xFFF} << 51;
// The low and the high keys keep their last 52 bits under the exponent of
// [1, 2) and of [2, 4): doubles that sort the low ones first, each in
// their order.
inline constexpr std::uint64_t kFraction = kLowEnd - 1;
inline constexpr std::uint64_t kLowAside = std::uint64_t{0x3FF} << 52;
inline constexpr std::uint64_t kHighAside = std::uint64_t{0x400} << 52;
inline constexpr std::uint64_t kCountedKeys[KeySort::kCounted] = {kInfinityBits, kQuietNan, kMiddleLow, kMiddleHigh};

inline std::uint64_t turn_low(std::uint64_t bits) noexcept { return bits & kFraction; }
inline std::uint64_t turn_high(std::uint64_t bits) noexcept { return (bits & kFraction) | kHighBegin; }

inline std::size_t ones(unsigned mask) noexcept { return static_cast<std::size_t>(std::popcount(mask)); }

TH_TARGET_AVX2 inline int lanes(__m256i mask) noexcept { return _mm256_movemask_pd(_mm256_castsi256_pd(mask)); }

}  // namespace th::sort::detail
