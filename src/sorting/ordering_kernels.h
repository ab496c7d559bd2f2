// The f64 ordering every sort of this group uses: ascending by IEEE x < y,
// with NaN placed after every number. Plain x < y is no strict weak order
// once NaN appears (the sort algorithms are then free to misbehave), so NaN
// is made the largest class: all NaNs are equivalent to each other, ±0.0
// stay equivalent, and stable sorts keep the input order inside a class.
// On NaN-free input the order is exactly that of x < y.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace th::sorting {

inline bool nan_last_less(double x, double y) noexcept {
    return x < y || (std::isnan(y) && !std::isnan(x));
}

// An unsigned key whose integer order is the NaN-last ordering: equal keys
// exactly for equivalent values (both zeros share +0.0's key, every NaN the
// largest key), so a stable sort of keys is a stable sort of the values.
inline std::uint64_t nan_last_key(double x) noexcept {
    if (std::isnan(x)) return ~std::uint64_t{0};
    if (x == 0.0) x = 0.0;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The value of a key of a number other than NaN (zeros come back as +0.0).
inline double value_of_key(std::uint64_t key) noexcept {
    const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
    return std::bit_cast<double>(bits);
}

}  // namespace th::sorting
