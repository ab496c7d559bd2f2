// Conversions of floating-point values into integer counts, shifts and
// indices. A plain cast of a NaN or out-of-range double is undefined
// behaviour; every such conversion goes through these instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace th {

// Truncation toward zero, saturating at the signed 64-bit range; NaN gives 0.
inline std::int64_t saturating_i64(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double strictly inside +-2^63
    // truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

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
