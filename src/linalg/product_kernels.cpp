// dot, vdot, inner, matmul and norm.
#include "linalg/product_kernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/axis.h"
#include "core/lanes.h"
#include "core/number_text.h"
#include "core/pool.h"
#include "linalg/matrix_library_kernels.h"

namespace th::linalg {
namespace {

// A 2-D operand as the kernel reads it: in place when one of its axes has
// unit stride (a transpose is read transposed), else a row-major copy.
struct Operand {
    const double* data = nullptr;
    bool transposed = false;
    std::size_t ld = 1;
    F64Array copy;

    // The element at (i, j) of the matrix this operand reads.
    const double* at(std::size_t i, std::size_t j) const { return transposed ? data + j * ld + i : data + i * ld + j; }
};

Operand operand(const double* origin, std::size_t rows, std::size_t cols, std::ptrdiff_t row_stride,
                std::ptrdiff_t col_stride) {
    Operand o;
    const auto at_least = [](std::ptrdiff_t stride, std::size_t n) {
        return stride > 0 && static_cast<std::size_t>(stride) >= n;
    };
    if ((cols <= 1 || col_stride == 1) && (rows <= 1 || at_least(row_stride, cols))) {
        o.data = origin;
        o.ld = rows <= 1 ? (cols > 0 ? cols : 1) : static_cast<std::size_t>(row_stride);
        return o;
    }
    if ((rows <= 1 || row_stride == 1) && (cols <= 1 || at_least(col_stride, rows))) {
        o.data = origin;
        o.transposed = true;
        o.ld = cols <= 1 ? (rows > 0 ? rows : 1) : static_cast<std::size_t>(col_stride);
        return o;
    }
    const Shape shape{rows, cols};
    const Strides strides{row_stride, col_stride};
    o.copy = F64Array::from_view(ArrayView{origin, shape, strides});
    o.data = o.copy.origin();
    o.ld = cols > 0 ? cols : 1;
    return o;
}

// ---------------------------------------------------------------- pieces
//
// A product of two matrices is cut into pieces, each a block of rows and
// columns of the result that one call of the library's dgemm computes on
// one thread. A call's value for an element can depend on the block it is
// computed in (the library picks its path and blocking by the call's
// sizes), so the blocks depend on the three sizes and the library's kernel
// family alone, never on the thread count or on which thread runs which
// piece: the result is the same bits on any number of CPUs and at any pool
// size. Up to four threads of the worker pool take the pieces, each as many
// as it gets to, so that a thread that starts late, or runs slowly beside
// other work, leaves its share to the others.

// Below this many multiply-adds (about 100 × 100 by 100 × 100, some 30 µs)
// the whole product is one call on the calling thread.
constexpr double kPooledWork = 1 << 20;
// The most threads one product runs on.
constexpr std::size_t kKernelThreads = 4;
// Products of up to this many pieces of at most this share of the library's
// small-call limit are cut that fine where the library multiplies small
// calls in place: pieces that need no packing, small enough that threads
// woken late still find some. Measured on AVX-512 at 200 × 200 (sixteen
// pieces): 0.7 of numpy's four threads, against 0.86 with four pieces.
constexpr std::size_t kMostSmallPieces = 16;
constexpr double kSmallPieceShare = 0.6;
// Larger products are cut into four bands (one per thread: each piece packs
// the other operand whole, so fewer pieces pack less), or more where a
// piece would pass this many multiply-adds (a few tenths of a second).
constexpr double kLargePieceWork = 4294967296.0;
constexpr std::size_t kMostLargePieces = 16;
// Band bounds fall on multiples of these: rows in pairs (the AVX-512
// kernels work on two rows of the result at a time), columns by sixteen
// (their blocks of columns; the AVX2 kernels' are four and eight long).
constexpr std::size_t kRowAlign = 2;
constexpr std::size_t kColAlign = 16;

// The bounds of `count` bands of n, even but for the last, on multiples of
// `align` (fewer bands where n is short).
constexpr std::size_t kMaxBands = kMostLargePieces;
struct Bands {
    std::array<std::size_t, kMaxBands + 1> bounds{};
    std::size_t count = 0;

    Bands(std::size_t n, std::size_t wanted, std::size_t align) {
        std::size_t step = (n + wanted - 1) / wanted;
        step = (step + align - 1) / align * align;
        for (std::size_t end = 0; end < n;) {
            end = n - end > step ? end + step : n;
            bounds[++count] = end;
        }
    }
    std::size_t begin(std::size_t k) const { return bounds[k]; }
    std::size_t length(std::size_t k) const { return bounds[k + 1] - bounds[k]; }
};

// The grid of pieces of an m×q result: row bands by column bands.
struct Cut {
    Bands rows, cols;
    std::size_t count() const { return rows.count * cols.count; }
};

std::size_t pieces_for(double work, double piece_work, std::size_t most) {
    std::size_t pieces = kKernelThreads;
    while (pieces < most && work > static_cast<double>(pieces) * piece_work) pieces *= 2;
    return pieces;
}

// A product with one row or one column of result is a matrix times a
// vector (dgemv), bound by reading the matrix: it goes to the pool from
// this many elements of the matrix (1 MB), in four bands.
constexpr double kPooledVectorWork = 1 << 17;

Cut cut_of(std::size_t m, std::size_t p, std::size_t q, bool in_place) {
    const double work = static_cast<double>(m) * static_cast<double>(p) * static_cast<double>(q);
    if (m == 1 || q == 1) {
        const std::size_t pieces = work < kPooledVectorWork ? 1 : kKernelThreads;
        return Cut{Bands(m, q == 1 ? pieces : 1, kColAlign), Bands(q, q == 1 ? 1 : pieces, kColAlign)};
    }
    if (work < kPooledWork) return Cut{Bands(m, 1, 1), Bands(q, 1, 1)};
    const double small_piece = kSmallPieceShare * kSmallCallWork;
    const std::size_t pieces = in_place && work <= kMostSmallPieces * small_piece
                                   ? pieces_for(work, small_piece, kMostSmallPieces)
                                   : pieces_for(work, kLargePieceWork, kMostLargePieces);
    // Row bands while the rows allow (a piece then reads its rows of the
    // left operand and the whole right one), the rest as column bands.
    std::size_t rows = pieces;
    while (rows > 1 && m < rows * kRowAlign) rows /= 2;
    std::size_t cols = pieces / rows;
    while (cols > 1 && q < cols * kColAlign) cols /= 2;
    return Cut{Bands(m, rows, kRowAlign), Bands(q, cols, kColAlign)};
}

// out (m×q, row-major) = A (m×p) · B (p×q). An empty inner length gives
// zeros; the kernel is never handed a zero length or leading dimension.
void product(const Operand& a, const Operand& b, std::size_t m, std::size_t p, std::size_t q, double* out) {
    if (m == 0 || q == 0) return;
    if (p == 0) {
        for (std::size_t i = 0; i < m * q; ++i) out[i] = 0.0;
        return;
    }
    const MatrixLibrary& library = matrix_library();
    // A row-major product with b transposed (only) is the library's TN case,
    // whose small calls go in place only when tiny.
    const Cut cut = cut_of(m, p, q, library.small_calls_in_place && !(b.transposed && !a.transposed));
    const auto size = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    // The step between consecutive elements of a's row and of b's column.
    const std::int64_t a_step = a.transposed ? size(a.ld) : 1, b_step = b.transposed ? 1 : size(b.ld);
    const auto compute = [&](std::size_t k) {
        const std::size_t i = k / cut.cols.count, j = k % cut.cols.count;
        const std::size_t r0 = cut.rows.begin(i), c0 = cut.cols.begin(j);
        const std::size_t rows = cut.rows.length(i), cols = cut.cols.length(j);
        if (q == 1) {
            // out[r0, r0 + rows) = A's rows · b's column
            library.dgemv(kRowMajor, a.transposed ? kTrans : kNoTrans, a.transposed ? size(p) : size(rows),
                          a.transposed ? size(rows) : size(p), 1.0, a.at(r0, 0), size(a.ld), b.at(0, 0), b_step, 0.0,
                          out + r0, 1);
        } else if (m == 1) {
            // out[c0, c0 + cols) = a's row · B's columns
            library.dgemv(kRowMajor, b.transposed ? kNoTrans : kTrans, b.transposed ? size(cols) : size(p),
                          b.transposed ? size(p) : size(cols), 1.0, b.at(0, c0), size(b.ld), a.at(0, 0), a_step, 0.0,
                          out + c0, 1);
        } else {
            library.dgemm(kRowMajor, a.transposed ? kTrans : kNoTrans, b.transposed ? kTrans : kNoTrans, size(rows),
                          size(cols), size(p), 1.0, a.at(r0, 0), size(a.ld), b.at(0, c0), size(b.ld), 0.0,
                          out + r0 * q + c0, size(q));
        }
    };
    const std::size_t pieces = cut.count();
    std::atomic<std::size_t> next{0};
    if (pieces > 1) {
        // Lanes on the pool, each taking the next piece while there is one
        // and the library lets its call in (see KernelCall).
        const std::size_t lanes = std::min({kKernelThreads, pieces, pool::thread_count()});
        if (lanes > 1)
            pool::parallel_for(lanes, 1, [&](std::size_t, std::size_t) {
                for (;;) {
                    const KernelCall call(KernelCall::Mode::try_once);
                    if (!call) return;
                    const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                    if (k >= pieces) return;
                    compute(k);
                }
            });
    }
    // Here, every piece no lane took: all of them without lanes, and those
    // the lanes left for want of address space.
    while (next.load(std::memory_order_relaxed) < pieces) {
        const KernelCall call(KernelCall::Mode::wait);
        const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= pieces) break;
        compute(k);
    }
}

// A 1-D or 2-D array as a matrix: a vector is a row (as the left factor) or
// a column (as the right factor).
Operand matrix_of(const F64Array& x, bool left, std::size_t& rows, std::size_t& cols) {
    const ArrayView v = x.view();
    if (x.ndim() == 1) {
        rows = left ? 1 : v.shape[0];
        cols = left ? v.shape[0] : 1;
        return left ? operand(v.origin, 1, cols, 0, v.strides[0]) : operand(v.origin, rows, 1, v.strides[0], 0);
    }
    rows = v.shape[0];
    cols = v.shape[1];
    return operand(v.origin, rows, cols, v.strides[0], v.strides[1]);
}

// Sum of a[i]·b[i] in index order from `start`.
double sequential_dot(const F64Array& a, const F64Array& b, double start) {
    const ArrayView x = a.view(), y = b.view();
    double sum = start;
    for (std::size_t i = 0; i < x.shape[0]; ++i)
        sum = sum + x.origin[static_cast<std::ptrdiff_t>(i) * x.strides[0]] *
                        y.origin[static_cast<std::ptrdiff_t>(i) * y.strides[0]];
    return sum;
}

std::string pair_text(const char* what, const F64Array& a, const F64Array& b) {
    return std::string(what) + shape_text(a.shape()) + " and " + shape_text(b.shape());
}

// The product of two 1-D or 2-D arrays by the table of `dot`.
F64Array small_rank_product(const F64Array& a, const F64Array& b, const char* incompatible) {
    const std::size_t inner_a = a.shape()[a.ndim() - 1];
    if (inner_a != b.shape()[0]) throw_value_error(pair_text(incompatible, a, b));
    if (a.ndim() == 1 && b.ndim() == 1) return F64Array::scalar(sequential_dot(a, b, 0.0));
    std::size_t m, p, p2, q;
    const Operand left = matrix_of(a, true, m, p);
    const Operand right = matrix_of(b, false, p2, q);
    Shape shape;
    if (a.ndim() == 2) shape.push_back(m);
    if (b.ndim() == 2) shape.push_back(q);
    F64Array out = F64Array::uninitialized(shape);
    product(left, right, m, p, q, out.origin());
    return out;
}

F64Array real_matmul(const F64Array& a, const F64Array& b) {
    if (a.ndim() >= 1 && a.ndim() <= 2 && b.ndim() >= 1 && b.ndim() <= 2)
        return small_rank_product(a, b, "Incompatible shapes for matmul: ");
    if (a.ndim() < 3 || b.ndim() != 2) throw_value_error(pair_text("Unsupported shapes for matmul: ", a, b));
    const Shape& sa = a.shape();
    const AxisSplit last = split_at_axis(sa, sa.size() - 1);
    const std::size_t n = last.length;
    if (n != b.shape()[0]) throw_value_error(pair_text("Incompatible shapes for matmul: ", a, b));
    // Every leading matrix of `a` stacked into one tall matrix (a row for
    // each lane along the last axis): one product.
    const std::size_t rows = last.outer;
    F64Array copy;
    const double* origin = a.origin();
    if (!a.is_row_major()) {
        copy = F64Array::from_view(a.view());
        origin = copy.origin();
    }
    const Operand left = operand(origin, rows, n, static_cast<std::ptrdiff_t>(n), 1);
    std::size_t p2, q;
    const Operand right = matrix_of(b, false, p2, q);
    Shape shape = sa;
    shape[shape.size() - 1] = q;
    F64Array out = F64Array::uninitialized(shape);
    product(left, right, rows, n, q, out.origin());
    return out;
}

F64Array elementwise(const F64Array& x, const F64Array& y, bool subtract) {
    F64Array out = F64Array::uninitialized(x.shape());
    const double* a = x.origin();
    const double* b = y.origin();
    double* o = out.origin();
    for (std::size_t i = 0; i < out.size(); ++i) o[i] = subtract ? a[i] - b[i] : a[i] + b[i];
    return out;
}

// ---------------------------------------------------------------- norms

std::string order_text(double ord) {
    if (std::isnan(ord)) return "NaN";
    if (std::isinf(ord)) return ord > 0 ? "inf" : "-inf";
    std::string text;
    append_shortest_positional(ord, text);
    return text;
}

enum class NormOrder { One, Two, Max, Other };
NormOrder order_of(double ord) {
    if (ord == 1.0) return NormOrder::One;
    if (ord == 2.0) return NormOrder::Two;
    if (ord == INFINITY) return NormOrder::Max;
    return NormOrder::Other;
}

// The largest magnitude so far; a NaN makes the norm NaN for good.
double running_max(double best, double x) {
    const double m = std::fabs(x);
    if (std::isnan(m) || std::isnan(best)) return NAN;
    return m > best ? m : best;
}

double vector_norm(const std::vector<double>& values, NormOrder order) {
    if (order == NormOrder::Max) {
        double best = 0.0;
        for (double x : values) best = running_max(best, x);
        return best;
    }
    double sum = -0.0;
    for (double x : values) sum = sum + (order == NormOrder::One ? std::fabs(x) : x * x);
    return order == NormOrder::Two ? std::sqrt(sum) : sum;
}

// The sums of one lane, in order from +0.0. The walks below take them
// inside lambdas: a lambda is inlined into the visit of each lane, where a
// function handed over by name would be called through a pointer per lane.
double absolute_sum(Lane lane) {
    double sum = 0.0;
    for (std::size_t k = 0; k < lane.length; ++k) sum = sum + std::fabs(lane[k]);
    return sum;
}
double square_sum(Lane lane) {
    double sum = 0.0;
    for (std::size_t k = 0; k < lane.length; ++k) sum = sum + lane[k] * lane[k];
    return sum;
}
double largest_magnitude(Lane lane) {
    double best = 0.0;
    for (std::size_t k = 0; k < lane.length; ++k) best = running_max(best, lane[k]);
    return best;
}

// The largest column sum (`columns`) or row sum of absolute values.
double line_sum_norm(const F64Array& x, bool columns) {
    const F64Array sums =
        reduce_lanes(x.view(), columns ? 0 : 1, kSerialLanes, [](Lane lane) { return absolute_sum(lane); });
    // No sum is negative: the largest magnitude among them is the largest
    // sum, a NaN among them the norm's NaN.
    const Lane all{sums.origin(), 1, sums.size()};
    return largest_magnitude(all);
}

NdArray real_result(F64Array data) { return NdArray{std::move(data), std::nullopt}; }

NdArray norm_along(const F64Array& x, double ord, std::int64_t axis) {
    const std::size_t along = resolve_axis(axis, x.ndim(), AxisWording::Bare);
    const NormOrder order = order_of(ord);
    // An order without a norm is refused only where there is an element to
    // take the norm of.
    if (order == NormOrder::Other && x.size() > 0) throw_value_error("Unsupported norm order: " + order_text(ord));
    // One walk per order, so that no lane asks which order it serves.
    const ArrayView v = x.view();
    switch (order) {
        case NormOrder::One:
            return real_result(reduce_lanes(v, along, kSerialLanes, [](Lane lane) { return absolute_sum(lane); }));
        case NormOrder::Two:
            return real_result(
                reduce_lanes(v, along, kSerialLanes, [](Lane lane) { return std::sqrt(square_sum(lane)); }));
        case NormOrder::Max:
        case NormOrder::Other: break;  // Other was refused above
    }
    return real_result(reduce_lanes(v, along, kSerialLanes, [](Lane lane) { return largest_magnitude(lane); }));
}

}  // namespace

NdArray dot(const NdArray& a, const NdArray& b) {
    const F64Array &x = a.data, &y = b.data;
    if (x.ndim() < 1 || x.ndim() > 2 || y.ndim() < 1 || y.ndim() > 2)
        throw_value_error(pair_text("Unsupported shapes for dot product: ", x, y));
    return real_result(small_rank_product(x, y, "Incompatible shapes for dot product: "));
}

double vdot(const NdArray& a, const NdArray& b) {
    const std::vector<double> x = a.data.to_vector(), y = b.data.to_vector();
    if (x.size() != y.size())
        throw_value_error("vdot requires same number of elements: " + std::to_string(x.size()) + " vs " +
                          std::to_string(y.size()));
    double sum = -0.0;
    for (std::size_t k = 0; k < x.size(); ++k) sum = sum + x[k] * y[k];
    return sum;
}

NdArray inner(const NdArray& a, const NdArray& b) {
    const F64Array &x = a.data, &y = b.data;
    if (x.ndim() == 1 && y.ndim() == 1) {
        if (x.shape()[0] != y.shape()[0]) throw_value_error(pair_text("Incompatible shapes for inner product: ", x, y));
        return real_result(F64Array::scalar(sequential_dot(x, y, -0.0)));
    }
    if (x.ndim() != 2 || y.ndim() != 2) throw_value_error(pair_text("Unsupported shapes for inner product: ", x, y));
    if (x.shape()[1] != y.shape()[1]) throw_value_error(pair_text("Incompatible shapes for inner product: ", x, y));
    // a·bᵀ with b read through its transposed view, not copied.
    const ArrayView v = y.view();
    const std::size_t m = x.shape()[0], p = x.shape()[1], q = v.shape[0];
    std::size_t rows, cols;
    const Operand left = matrix_of(x, true, rows, cols);
    const Operand right = operand(v.origin, p, q, v.strides[1], v.strides[0]);
    F64Array out = F64Array::uninitialized(Shape{m, q});
    product(left, right, m, p, q, out.origin());
    return real_result(std::move(out));
}

NdArray matmul(const NdArray& a, const NdArray& b) {
    if (!a.is_complex() && !b.is_complex()) return real_result(real_matmul(a.data, b.data));
    // (ar + i·ai)(br + i·bi) by four real products, in this order.
    const F64Array zeros_a = a.imag ? F64Array() : F64Array::zeros(a.data.shape());
    const F64Array zeros_b = b.imag ? F64Array() : F64Array::zeros(b.data.shape());
    const F64Array& ai = a.imag ? *a.imag : zeros_a;
    const F64Array& bi = b.imag ? *b.imag : zeros_b;
    const F64Array rr = real_matmul(a.data, b.data);
    const F64Array ii = real_matmul(ai, bi);
    F64Array re = elementwise(rr, ii, true);
    const F64Array ri = real_matmul(a.data, bi);
    const F64Array ir = real_matmul(ai, b.data);
    return NdArray{std::move(re), elementwise(ri, ir, false)};
}

NdArray norm(const NdArray& x, double ord, std::optional<std::int64_t> axis) {
    if (axis) return norm_along(x.data, ord, *axis);
    const NormOrder order = order_of(ord);
    const std::size_t ndim = x.data.ndim();
    if (order == NormOrder::Other) {
        const char* what = ndim == 1   ? "Unsupported norm order for 1D array: "
                           : ndim == 2 ? "Unsupported norm order for matrix: "
                                       : "Unsupported norm order: ";
        throw_value_error(what + order_text(ord));
    }
    double value;
    if (ndim == 2 && order != NormOrder::Two)
        value = line_sum_norm(x.data, order == NormOrder::One);
    else
        value = vector_norm(x.data.to_vector(), order);
    return real_result(F64Array::scalar(value));
}

}  // namespace th::linalg
