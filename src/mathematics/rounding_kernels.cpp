/*
 * Computes powers of ten for digit rounding and splits doubles into mantissa and exponent through
 * their bits. frexp_arrays works chunk by chunk: read_positions fills a stack buffer, split_f64
 * takes each value apart, and both halves land at the same index of two new arrays. No state
 * outlives a call.
 */
#include "mathematics/rounding_kernels.h"

#include <algorithm>

#include "core/scan.h"

namespace th::math {

double power_of_ten(std::int32_t d) noexcept {
    std::uint64_t count = d < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(d))
                                : static_cast<std::uint64_t>(d);
    double result = (count & 1) ? 10.0 : 1.0;
    double base = 10.0;
    for (count >>= 1; count != 0; count >>= 1) {
        // For d = 5 the result starts at 10, base becomes 100 and then 10^4, and the last bit
        // makes 10^5.
        base *= base;
        if (count & 1) result *= base;
    }
    return d < 0 ? 1.0 / result : result;
}

std::pair<double, std::int64_t> split_f64(double x) noexcept {
    if (!std::isfinite(x) || x == 0.0) return {x, 0};
    std::int64_t offset = 0;
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    constexpr std::uint64_t kExponentMask = std::uint64_t{0x7ff} << 52;
    if ((bits & kExponentMask) == 0) {  // subnormal: scale into the normal range exactly
        bits = std::bit_cast<std::uint64_t>(x * 18446744073709551616.0);
        offset = 64;
    }
    const auto field = static_cast<std::int64_t>((bits & kExponentMask) >> 52);
    const double mantissa = std::bit_cast<double>((bits & ~kExponentMask) | (std::uint64_t{1022} << 52));
    // 8.0 has field 1026, giving 0.5 and 4. The smallest subnormal, 2^-1074, is scaled to 2^-1010
    // with field 13, giving 0.5 and -1073.
    return {mantissa, field - 1022 - offset};
}

std::pair<F64Array, F64Array> frexp_arrays(const ArrayView& x) {
    F64Array mantissas = F64Array::uninitialized(x.shape);
    F64Array exponents = F64Array::uninitialized(x.shape);
    double* m = mantissas.origin();
    double* e = exponents.origin();
    const std::size_t n = x.size();
    double chunk[kScanChunk];
    for (std::size_t begin = 0; begin < n; begin += kScanChunk) {
        const std::size_t end = std::min(n, begin + kScanChunk);
        read_positions(x, begin, end, chunk);
        for (std::size_t i = 0; i < end - begin; ++i) {
            const auto [mantissa, exponent] = split_f64(chunk[i]);
            m[begin + i] = mantissa;
            e[begin + i] = static_cast<double>(exponent);
        }
    }
    return {std::move(mantissas), std::move(exponents)};
}

}  // namespace th::math
