// Conversions of f64 values into integers that every index, count and shift
// read from an array goes through, so out-of-range and NaN inputs are
// handled one way across the module.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace th {

// Truncation toward zero, saturating at the signed 64-bit range; NaN gives 0.
// A plain cast of an out-of-range double is undefined behaviour.
inline std::int64_t saturating_i64(double value) noexcept {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the range; -2^63 is exactly representable.
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace th
