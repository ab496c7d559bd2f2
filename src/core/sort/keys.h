// The f64 ordering every sort, selection and binary search of the module
// follows: ascending by `<`, NaN after every number, and stable, so values
// that compare equal (+0.0 and -0.0, two NaNs) keep their input order.
// Median, percentile and digitize read sorted lists by it, and the sorting
// group sorts by it; one definition keeps their answers consistent. The
// sorts order unsigned 64-bit keys: the maps below carry a double's place
// in this ordering into a key and back.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace th {

// x before y: less by `<`, or a number before a NaN. A strict weak order
// (NaNs form one class of equals at the end), as the standard sorts need.
struct F64Before {
    bool operator()(double x, double y) const noexcept { return x < y || (std::isnan(y) && !std::isnan(x)); }
};

inline bool nan_last_less(double x, double y) noexcept { return F64Before{}(x, y); }

// A double's bits shifted left past the sign (bits << 1), its "size":
// an infinity's is this, a NaN's any above it, a number's any below it.
inline constexpr std::uint64_t kInfinitySize = std::uint64_t{0x7FF} << 53;

// The bits of a double other than NaN as an unsigned key of the same
// order (-0.0 just below 0.0); value_of_key reads it back.
// (Negative: every bit flipped; otherwise the sign bit set. Written with
// shifts and bit operations, so that loops of it vectorise.)
inline std::uint64_t number_key(double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    return bits ^ ((0 - (bits >> 63)) | (std::uint64_t{1} << 63));
}

// An unsigned key whose integer order is the f64 ordering: equal keys
// exactly for equivalent values (both zeros share +0.0's key, every NaN the
// largest key), so a stable sort of keys is a stable sort of the values.
inline std::uint64_t nan_last_key(double x) noexcept {
    // Branch-free: the zeros and the NaNs are picked out by their bits
    // without the sign, so that loops of it run at one speed whatever the
    // values.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t unsigned_bits = bits << 1;
    const std::uint64_t zero = 0 - std::uint64_t{unsigned_bits == 0};
    const std::uint64_t nan = 0 - std::uint64_t{unsigned_bits > kInfinitySize};
    const std::uint64_t key = number_key(x);
    return ((key & ~zero) | ((std::uint64_t{1} << 63) & zero)) | nan;
}

// The value of a key of a number other than NaN (zeros of nan_last_key
// come back as +0.0).
inline double value_of_key(std::uint64_t key) noexcept {
    return std::bit_cast<double>(key ^ (((key >> 63) - 1) | (std::uint64_t{1} << 63)));
}

// Whether a double is a zero, an infinity or a NaN, as 0 or 1, from its
// bits without the sign: s - 1 wraps to the top for s = 0, and the
// infinities' s is 0xFFE0...0, the NaNs' the s above it. (Branch-free, so
// that loops of it vectorise.)
inline std::uint64_t not_finite_or_zero(std::uint64_t bits) noexcept {
    return std::uint64_t{(bits << 1) - 1 >= kInfinitySize - 1};
}

// Sorts [first, last) by the f64 ordering, keeping equal values in order.
inline void stable_sort_f64(double* first, double* last) { std::stable_sort(first, last, F64Before{}); }

}  // namespace th
