// binary_repr's text.
#include "bitwise/bitwise_kernels.h"

#include <bit>

namespace th::bitwise {
namespace {

std::string digits_of(unsigned __int128 v) {
    std::string text;
    do {
        text.push_back(static_cast<char>('0' + static_cast<int>(v & 1)));
        v >>= 1;
    } while (v != 0);
    return std::string(text.rbegin(), text.rend());
}

}  // namespace

std::string binary_text(std::int64_t n, const std::uint64_t* width) {
    const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t w = width ? *width : (n == 0 ? 1 : 64 - static_cast<std::uint64_t>(std::countl_zero(magnitude)));
    std::string text;
    if (n >= 0) {
        text = digits_of(static_cast<unsigned __int128>(n));
    } else if (w >= 64) {
        // n + 2^w: ones above bit 63, then n's own 64-bit pattern.
        text = std::string(w - 64, '1') + digits_of(static_cast<std::uint64_t>(n));
    } else {
        // Non-negative: w is either n's bit length or a width that fits.
        const __int128 v = static_cast<__int128>(n) + (static_cast<__int128>(1) << w);
        text = digits_of(static_cast<unsigned __int128>(v));
    }
    if (text.size() < w) text.insert(0, w - text.size(), '0');
    return text;
}

}  // namespace th::bitwise
