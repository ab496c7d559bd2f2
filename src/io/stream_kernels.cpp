#include "io/stream_kernels.h"

#include <algorithm>
#include <vector>

#include "core/view_copy.h"

namespace th::io {
namespace {

// Values gathered at once from an array laid out otherwise: small beside
// the array, large enough that each piece is one long write.
constexpr std::size_t kGatherValues = (std::size_t{4} << 20) / sizeof(double);

// The view's values in pieces of whole rows of its first axis, as many as
// fit the buffer; a row that does not fit is cut along the next axis.
void gather_pieces(const ArrayView& view, std::vector<double>& buffer,
                   const std::function<void(const double*, std::size_t)>& take) {
    const std::size_t rows = view.shape[0];
    const std::size_t row = view.size() / rows;
    if (row > buffer.size()) {
        for (std::size_t i = 0; i < rows; ++i) gather_pieces(view.subview(i), buffer, take);
        return;
    }
    const std::size_t step = buffer.size() / row;
    for (std::size_t first = 0; first < rows; first += step) {
        ArrayView piece = view;
        piece.shape[0] = std::min(step, rows - first);
        piece.origin = view.origin + static_cast<std::ptrdiff_t>(first) * view.strides[0];
        copy_view_into(buffer.data(), row_major_strides(piece.shape), piece);
        take(buffer.data(), piece.size());
    }
}

}  // namespace

void row_major_pieces(const F64Array& data, const std::function<void(const double*, std::size_t)>& take) {
    // An empty array has no values to order (and its vast axes, as in
    // (0, 2**32, 2**32), are no layout to ask about).
    const std::size_t n = data.size();
    if (n == 0) return;
    if (data.is_row_major()) {
        take(data.origin(), n);
        return;
    }
    std::vector<double> buffer(std::min(n, kGatherValues));
    gather_pieces(data.view(), buffer, take);
}

}  // namespace th::io
