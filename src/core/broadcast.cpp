#include "core/broadcast.h"

#include <limits>

#include "core/errors.h"

namespace th {

namespace {
[[noreturn]] void incompatible(const Shape& a, const Shape& b, BroadcastWording wording) {
    if (wording == BroadcastWording::Complex)
        throw_value_error("operands could not be broadcast together with shapes " + shape_text(a) + " " +
                          shape_text(b));
    throw_value_error("Incompatible shapes for broadcasting: " + shape_text(a) + " and " + shape_text(b));
}

// Length of axis k of `shape` once padded in front to n axes.
std::size_t padded_length(const Shape& shape, std::size_t n, std::size_t k) noexcept {
    std::size_t pad = n - shape.size();
    return k < pad ? 1 : shape[k - pad];
}
}  // namespace

Shape broadcast_shape(const Shape& a, const Shape& b, BroadcastWording wording) {
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    Shape result(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t da = padded_length(a, n, k);
        std::size_t db = padded_length(b, n, k);
        if (da != 1 && db != 1 && da != db) incompatible(a, b, wording);
        result[k] = da == 1 ? db : da;
    }
    // A result with an empty axis may still have huge other axes; their
    // product must fit a signed size for the strides to exist.
    std::size_t product = 1;
    for (std::size_t d : result) {
        if (d == 0) continue;
        if (!checked_mul(product, d, product) ||
            product > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
            throw_value_error("Broadcasting failed");
    }
    return result;
}

Strides broadcast_strides(const Shape& shape, const Strides& strides, const Shape& result) {
    const std::size_t n = result.size();
    const std::size_t pad = n - shape.size();
    Strides out(n, 0);
    for (std::size_t k = pad; k < n; ++k)
        out[k] = shape[k - pad] == result[k] ? strides[k - pad] : 0;
    return out;
}

LayoutClass broadcast_layout(const Shape& shape, const Shape& result) {
    const std::size_t n = result.size();
    Shape padded(n);
    for (std::size_t k = 0; k < n; ++k) padded[k] = padded_length(shape, n, k);
    Strides strides = row_major_strides(padded);
    for (std::size_t k = 0; k < n; ++k)
        if (padded[k] != result[k]) strides[k] = 0;
    return classify_layout(result, strides);
}

}  // namespace th
