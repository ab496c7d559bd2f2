// Conversions of floating-point values into integer counts, shifts and
// indices. A plain cast of a NaN or out-of-range double is undefined
// behaviour; every such conversion goes through these instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace th {

// Truncation toward zero, saturating at the ends of the signed type; NaN
// gives 0. Every double strictly inside +-2^(bits-1) truncates into range.
template <class Int>
inline Int saturating_integer(double value) noexcept {
    constexpr double kTop = -static_cast<double>(std::numeric_limits<Int>::min());  // 2^(bits-1), exact
    if (std::isnan(value)) return 0;
    if (value >= kTop) return std::numeric_limits<Int>::max();
    if (value <= -kTop) return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}
inline std::int64_t saturating_i64(double value) noexcept { return saturating_integer<std::int64_t>(value); }
inline std::int32_t saturating_i32(double value) noexcept { return saturating_integer<std::int32_t>(value); }

// Rounding toward positive infinity into an unsigned 64-bit count: a
// negative value or NaN gives 0, a value beyond the range the largest count.
inline std::uint64_t saturating_ceil_u64(double value) noexcept {
    if (!(value > 0.0)) return 0;
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    double up = std::ceil(value);
    if (up >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(up);
}

}  // namespace th
