// Scans that stop at the first deciding element: whether any element (or
// any pair of elements at equal logical positions) satisfies a predicate.
// Elements are met in logical row-major order whatever the layout, a
// chunk at a time through a fixed buffer, so no copy of the data is made
// and the scan ends within one chunk of the deciding element. Serial.
//
//     bool has_zero = any_element(view, [](double v) { return v == 0.0; });
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/f64array.h"

namespace th {

// Positions per step of a scan: small enough for the stack, large enough
// that the walk's set-up is paid rarely.
inline constexpr std::size_t kScanChunk = 1024;

// The elements at logical row-major positions [begin, end) of `view`,
// written to out[0 .. end - begin).
void read_positions(const ArrayView& view, std::size_t begin, std::size_t end, double* out);

template <class Pred>
bool any_element(const ArrayView& view, const Pred& pred) {
    const std::size_t n = view.size();
    double chunk[kScanChunk];
    for (std::size_t begin = 0; begin < n; begin += kScanChunk) {
        const std::size_t end = std::min(n, begin + kScanChunk);
        read_positions(view, begin, end, chunk);
        for (std::size_t i = 0; i < end - begin; ++i)
            if (pred(chunk[i])) return true;
    }
    return false;
}

// Over the pairs (a_i, b_i) of two views of equal element count, i a
// logical row-major position of each view's own shape.
template <class Pred>
bool any_pair(const ArrayView& a, const ArrayView& b, const Pred& pred) {
    const std::size_t n = a.size();
    double left[kScanChunk], right[kScanChunk];
    for (std::size_t begin = 0; begin < n; begin += kScanChunk) {
        const std::size_t end = std::min(n, begin + kScanChunk);
        read_positions(a, begin, end, left);
        read_positions(b, begin, end, right);
        for (std::size_t i = 0; i < end - begin; ++i)
            if (pred(left[i], right[i])) return true;
    }
    return false;
}

}  // namespace th
