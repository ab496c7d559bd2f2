/*
 * Each scan copies its input view into a fresh row-major array and then overwrites that copy with
 * the running results. The flat entry points reshape the copy to one dimension and scan it with
 * stride 1, while the axis ones split its shape around the axis and step through a lane by the
 * inner stride. Real lanes are handed to the pool in whole blocks; complex lanes run one after
 * another on the calling thread, their real and imaginary parts in two parallel arrays.
 */
#include "statistics/cumulative_kernels.h"

#include "core/axis.h"
#include "core/pool.h"
#include "core/view_copy.h"

namespace th::stats {
namespace {

// Elements a pool task scans at least, in whole blocks; the count depends
// on the block size alone, never on the thread count.
constexpr std::size_t kElementsPerScanTask = std::size_t{1} << 15;

// The elements in logical row-major order, as a new row-major array.
F64Array row_major_copy(const ArrayView& x) {
    F64Array out = F64Array::uninitialized(x.shape);
    copy_view_into(out.storage(), out.strides(), x);
    return out;
}

template <Scan S>
double step(double v, double x) noexcept {
    if constexpr (S == Scan::Sum)
        return v + x;
    else
        return v * x;
}

template <Scan S>
void scan_run(double* p, std::size_t n, std::size_t stride) noexcept {
    double v = S == Scan::Sum ? 0.0 : 1.0;
    for (std::size_t j = 0; j < n; ++j) {
        // The element is read before its slot is overwritten, so the scan works in place: 1, 2, 3
        // becomes 1, 3, 6 as a sum and 1, 2, 6 as a product.
        v = step<S>(v, p[j * stride]);
        p[j * stride] = v;
    }
}

// The lanes of one block, lane by lane: inner lanes of `length` elements
// `inner` apart.
template <Scan S>
void scan_block(double* block, std::size_t length, std::size_t inner) noexcept {
    // With length 3 and inner 2, lane 0 visits offsets 0, 2, 4 and lane 1 visits 1, 3, 5, so no
    // lane touches another's elements.
    for (std::size_t i = 0; i < inner; ++i) scan_run<S>(block + i, length, inner);
}

template <Scan S>
void scan_blocks(F64Array& flat, std::size_t axis) {
    // Without elements the blocks may still number 2**62, all empty.
    if (flat.size() == 0) return;
    const AxisSplit split = split_at_axis(flat.shape(), axis);
    double* data = flat.storage();
    // Rounded up to reach the minimum: blocks of 1000 elements give 33 per task. The division
    // needs a nonzero block, which the return for empty arrays ensures.
    const std::size_t per_task = (kElementsPerScanTask + split.block() - 1) / split.block();
    pool::for_pieces(split.outer, per_task, true, [&](std::size_t first, std::size_t last) {
        for (std::size_t b = first; b < last; ++b) scan_block<S>(data + b * split.block(), split.length, split.inner);
    });
}

void complex_scan_run(double* re, double* im, std::size_t n, std::size_t stride) noexcept {
    double r = 1.0, i = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double xr = re[j * stride], xi = im[j * stride];
        // Both new parts are computed from the old r and i before either is replaced. Two factors
        // of (0, 1) give (0, 1) and then (-1, 0).
        const double nr = r * xr - i * xi;
        const double ni = i * xr + r * xi;
        r = nr;
        i = ni;
        re[j * stride] = r;
        im[j * stride] = i;
    }
}

}  // namespace

F64Array scan_flat(const ArrayView& x, Scan scan) {
    F64Array out = row_major_copy(x);
    out.reshape_in_place(Shape{out.size()});
    if (scan == Scan::Sum)
        scan_run<Scan::Sum>(out.storage(), out.size(), 1);
    else
        scan_run<Scan::Product>(out.storage(), out.size(), 1);
    return out;
}

F64Array scan_along(const ArrayView& x, std::size_t axis, Scan scan) {
    F64Array out = row_major_copy(x);
    if (scan == Scan::Sum)
        scan_blocks<Scan::Sum>(out, axis);
    else
        scan_blocks<Scan::Product>(out, axis);
    return out;
}

void complex_product_flat(const ArrayView& re, const ArrayView& im, F64Array& out_re, F64Array& out_im) {
    out_re = row_major_copy(re);
    out_im = row_major_copy(im);
    // The count comes from the real part alone, so `im` must hold as many elements.
    const std::size_t n = out_re.size();
    out_re.reshape_in_place(Shape{n});
    out_im.reshape_in_place(Shape{n});
    complex_scan_run(out_re.storage(), out_im.storage(), n, 1);
}

void complex_product_along(const ArrayView& re, const ArrayView& im, std::size_t axis, F64Array& out_re,
                           F64Array& out_im) {
    out_re = row_major_copy(re);
    out_im = row_major_copy(im);
    if (out_re.size() == 0) return;
    const AxisSplit split = split_at_axis(out_re.shape(), axis);
    for (std::size_t k = 0; k < split.lanes(); ++k) {
        // Both copies are row-major, so for equal shapes one offset finds the same lane in each.
        const std::size_t at = split.lane_start(k);
        complex_scan_run(out_re.storage() + at, out_im.storage() + at, split.length, split.inner);
    }
}

}  // namespace th::stats
