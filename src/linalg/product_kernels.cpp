// dot, vdot, inner, matmul and norm.
#include "linalg/product_kernels.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/axis.h"
#include "core/lanes.h"
#include "core/number_text.h"
#include "linalg/matrix_library_kernels.h"

namespace th::linalg {
namespace {

// A 2-D operand as the kernel reads it: in place when one of its axes has
// unit stride (a transpose is read transposed), else a row-major copy.
struct Operand {
    const double* data = nullptr;
    CBLAS_TRANSPOSE trans = CblasNoTrans;
    std::size_t ld = 1;
    F64Array copy;
};

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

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
        o.trans = CblasTrans;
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

double operand_at(const Operand& o, std::size_t i, std::size_t j) {
    return o.trans == CblasNoTrans ? o.data[i * o.ld + j] : o.data[j * o.ld + i];
}

// out (m×q, row-major) = A (m×p) · B (p×q). An empty inner length gives
// zeros; the kernel is never handed a zero length or leading dimension.
void product(const Operand& a, const Operand& b, std::size_t m, std::size_t p, std::size_t q, double* out) {
    if (m == 0 || q == 0) return;
    if (p == 0) {
        for (std::size_t i = 0; i < m * q; ++i) out[i] = 0.0;
        return;
    }
    if (!fits_int(p) || !fits_int(q) || !fits_int(a.ld) || !fits_int(b.ld)) {
        // Beyond the kernel's 32-bit sizes (tens of gigabytes per operand).
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < q; ++j) {
                double sum = 0.0;
                for (std::size_t l = 0; l < p; ++l) sum = sum + operand_at(a, i, l) * operand_at(b, l, j);
                out[i * q + j] = sum;
            }
        return;
    }
    const auto dgemm = matrix_library().dgemm;
    constexpr std::size_t kRowsPerCall = INT_MAX;
    for (std::size_t start = 0; start < m; start += kRowsPerCall) {
        const std::size_t rows = m - start < kRowsPerCall ? m - start : kRowsPerCall;
        const double* a_rows = a.trans == CblasNoTrans ? a.data + start * a.ld : a.data + start;
        dgemm(CblasRowMajor, a.trans, b.trans, static_cast<int>(rows), static_cast<int>(q), static_cast<int>(p), 1.0,
              a_rows, static_cast<int>(a.ld), b.data, static_cast<int>(b.ld), 0.0, out + start * q,
              static_cast<int>(q));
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
