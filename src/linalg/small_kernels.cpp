// det, inv, solve, pinv and matrix_power.
#include "linalg/small_kernels.h"

#include <cstring>
#include <vector>

#include "core/pool.h"
#include "linalg/small_matrix.h"

namespace th::linalg {
namespace {

bool is_square(const F64Array& x) { return x.ndim() == 2 && x.shape()[0] == x.shape()[1]; }
bool is_small(std::size_t n) { return n == 2 || n == 3; }

[[noreturn]] void singular() { throw_value_error("Singular matrix"); }

// The inverse of one real matrix: adjugate times r = 1/det.
Small inverse_of(const Small& m) {
    const double d = determinant(m.a, m.n);
    if (d == 0.0) singular();
    const double r = 1.0 / d;
    Small out;
    out.n = m.n;
    adjugate(m.a, m.n, out.a);
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) out.a[i][j] = out.a[i][j] * r;
    return out;
}

Small inv_checked(const F64Array& data) {
    if (!is_square(data)) throw_value_error("inv requires a square matrix");
    if (!is_small(data.shape()[0])) throw_value_error("inv only supports 2x2 and 3x3 matrices");
    return inverse_of(read_small(data.view()));
}

// Entry (m, i, j) of a (k, 2, 2) part, 0.0 for an absent part.
double stack_entry(const F64Array* part, std::size_t m, std::size_t i, std::size_t j) {
    if (!part) return 0.0;
    const std::size_t index[3] = {m, i, j};
    return part->view().at(index);
}

// Every member inverted as its own task on the pool; each task writes its
// own four entries, so the result is the same at any pool size. No member
// is refused: a zero determinant gives the IEEE infinities and NaN.
NdArray inv_stack(const NdArray& a) {
    const std::size_t k = a.data.shape()[0];
    const bool complex = a.is_complex();
    // Written in place in the result's parts: a staging copy doubled the
    // memory of a large stack.
    const Shape shape{k, 2, 2};
    NdArray result{F64Array::uninitialized(shape), std::nullopt};
    if (complex) result.imag = F64Array::uninitialized(shape);
    double* const re = result.data.origin();
    double* const im = complex ? result.imag->origin() : nullptr;
    const F64Array* real_part = &a.data;
    const F64Array* imag_part = a.imag ? &*a.imag : nullptr;
    pool::parallel_for(k, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t m = begin; m < end; ++m) {
            const Cx p{stack_entry(real_part, m, 0, 0), stack_entry(imag_part, m, 0, 0)};
            const Cx q{stack_entry(real_part, m, 0, 1), stack_entry(imag_part, m, 0, 1)};
            const Cx s{stack_entry(real_part, m, 1, 0), stack_entry(imag_part, m, 1, 0)};
            const Cx t{stack_entry(real_part, m, 1, 1), stack_entry(imag_part, m, 1, 1)};
            double* out_re = &re[m * 4];
            if (!complex) {
                const double r = 1.0 / (p.re * t.re - q.re * s.re);
                out_re[0] = t.re * r;
                out_re[1] = (-q.re) * r;
                out_re[2] = (-s.re) * r;
                out_re[3] = p.re * r;
                continue;
            }
            const Cx det{((p.re * t.re - p.im * t.im) - q.re * s.re) + q.im * s.im,
                         ((p.im * t.re + p.re * t.im) - q.re * s.im) - q.im * s.re};
            const double norm = det.re * det.re + det.im * det.im;
            const Cx r{det.re / norm, -det.im / norm};
            const Cx entries[4] = {t * r, -(q * r), -(s * r), p * r};
            for (int e = 0; e < 4; ++e) {
                out_re[e] = entries[e].re;
                im[m * 4 + e] = entries[e].im;
            }
        }
    });
    return result;
}

// The columns of b (one column for a 1-D b) as complex values.
struct Columns {
    std::size_t rows = 0, count = 0;
    std::vector<Cx> values;  // row-major rows × count
};
Columns read_columns(const NdArray& b) {
    Columns c;
    c.rows = b.data.shape()[0];
    c.count = b.data.ndim() == 2 ? b.data.shape()[1] : 1;
    std::vector<double> re = b.data.to_vector();
    std::vector<double> im = b.imag ? b.imag->to_vector() : std::vector<double>(re.size(), 0.0);
    c.values.resize(re.size());
    for (std::size_t i = 0; i < re.size(); ++i) c.values[i] = {re[i], im[i]};
    return c;
}

SmallComplex read_small_complex(const NdArray& a) {
    const Small re = read_small(a.data.view());
    Small im;
    if (a.imag) im = read_small(a.imag->view());
    SmallComplex m;
    m.n = re.n;
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) m.a[i][j] = {re.a[i][j], im.a[i][j]};
    return m;
}

// x = M·b column by column, summed (M_i0·b0 + M_i1·b1) + M_i2·b2.
template <class T, class Store>
void multiply_columns(const T (&m)[3][3], std::size_t n, const Columns& b, const std::vector<T>& values,
                      Store&& store) {
    for (std::size_t col = 0; col < b.count; ++col)
        for (std::size_t i = 0; i < n; ++i) {
            T x = m[i][0] * values[0 * b.count + col] + m[i][1] * values[1 * b.count + col];
            if (n == 3) x = x + m[i][2] * values[2 * b.count + col];
            store(i * b.count + col, x);
        }
}

}  // namespace

double det(const NdArray& a) {
    if (!is_square(a.data)) throw_value_error("det requires a square matrix");
    if (!is_small(a.data.shape()[0])) throw_value_error("det only supports 2x2 and 3x3 matrices");
    const Small m = read_small(a.data.view());
    return determinant(m.a, m.n);
}

NdArray inv(const NdArray& a) {
    const Shape& shape = a.data.shape();
    if (shape.size() == 3 && shape[1] == 2 && shape[2] == 2) return inv_stack(a);
    if (shape.size() != 2) throw_value_error("inv requires a square matrix");
    return NdArray{small_to_array(inv_checked(a.data)), std::nullopt};
}

NdArray solve(const NdArray& a, const NdArray& b) {
    if (!is_square(a.data)) throw_value_error("solve requires a square matrix A");
    if (b.data.ndim() != 1 && b.data.ndim() != 2) throw_value_error("b must be 1D or 2D");
    const std::size_t n = a.data.shape()[0];
    if (b.data.shape()[0] != n)
        throw_value_error("Incompatible shapes: A " + shape_text(a.data.shape()) + " and b " +
                          shape_text(b.data.shape()));
    if (!is_small(n)) throw_value_error("solve only supports 2x2 and 3x3 matrices");
    const Columns columns = read_columns(b);
    const Shape shape = b.data.shape();
    std::vector<double> re(columns.values.size()), im(columns.values.size());
    if (!a.is_complex() && !b.is_complex()) {
        const Small m = inverse_of(read_small(a.data.view()));
        std::vector<double> values(columns.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = columns.values[i].re;
        multiply_columns(m.a, n, columns, values, [&](std::size_t at, double x) { re[at] = x; });
        return NdArray{F64Array::from_values(shape, re), std::nullopt};
    }
    // Complex: the determinant's modulus decides singularity, not an exact zero.
    const SmallComplex m = read_small_complex(a);
    const Cx d = determinant(m.a, n);
    const double modulus = d.re * d.re + d.im * d.im;
    if (modulus < 1e-24) singular();
    const Cx r{d.re / modulus, -d.im / modulus};
    Cx inverse[3][3];
    adjugate(m.a, n, inverse);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) inverse[i][j] = inverse[i][j] * r;
    multiply_columns(inverse, n, columns, columns.values, [&](std::size_t at, Cx x) {
        re[at] = x.re;
        im[at] = x.im;
    });
    return NdArray{F64Array::from_values(shape, re), F64Array::from_values(shape, im)};
}

NdArray pinv(const NdArray& a) {
    if (a.data.ndim() != 2) throw_value_error("pinv requires a 2D array");
    const std::size_t rows = a.data.shape()[0], cols = a.data.shape()[1];
    if (rows == cols && rows <= 3) return NdArray{small_to_array(inv_checked(a.data)), std::nullopt};
    // A tall matrix takes (aᵀa)⁻¹aᵀ, a wide one the mirror aᵀ(aaᵀ)⁻¹: the
    // Gram matrix of the shorter side is the one that can be invertible.
    // Its size is checked before it is built.
    const bool wide = rows < cols;
    const std::size_t g = wide ? rows : cols;
    if (!is_small(g)) throw_value_error("inv only supports 2x2 and 3x3 matrices");
    std::vector<double> x = a.data.to_vector();
    auto at = [&](std::size_t i, std::size_t j) { return x[i * cols + j]; };
    Small gram;
    gram.n = g;
    const std::size_t other = wide ? cols : rows;
    for (std::size_t i = 0; i < g; ++i)
        for (std::size_t j = 0; j < g; ++j) {
            double sum = 0.0;
            for (std::size_t l = 0; l < other; ++l) sum = sum + (wide ? at(i, l) * at(j, l) : at(l, i) * at(l, j));
            gram.a[i][j] = sum;
        }
    const Small h = inverse_of(gram);
    std::vector<double> p(cols * rows);
    for (std::size_t out_row = 0; out_row < cols; ++out_row)
        for (std::size_t i = 0; i < rows; ++i) {
            double sum = 0.0;
            if (wide) {
                for (std::size_t j = 0; j < rows; ++j) sum = sum + at(j, out_row) * h.a[j][i];
            } else {
                for (std::size_t j = 0; j < cols; ++j) sum = sum + h.a[out_row][j] * at(i, j);
            }
            p[out_row * rows + i] = sum;
        }
    return NdArray{F64Array::from_values(Shape{cols, rows}, p), std::nullopt};
}

NdArray matrix_power(const NdArray& a, std::int32_t n) {
    if (!is_square(a.data)) throw_value_error("matrix_power requires a square matrix");
    if (!is_small(a.data.shape()[0])) throw_value_error("matrix_power only supports 2x2 and 3x3 matrices");
    const Small base = n < 0 ? inverse_of(read_small(a.data.view())) : read_small(a.data.view());
    Small r = base;
    if (n == 0) {
        r = Small{};
        r.n = base.n;
        for (std::size_t i = 0; i < r.n; ++i) r.a[i][i] = 1.0;
        return NdArray{small_to_array(r), std::nullopt};
    }
    // R·base, one factor at a time from the right. Each R depends only on
    // the one before, so once an R repeats bitwise the rest of the sequence
    // is a cycle: the remaining steps are taken modulo its period (1 for a
    // fixed point). A repeat is found by comparing with R saved at every
    // power-of-two step, so a cycle of period p costs at most about 2p
    // steps beyond its start instead of up to 2^31.
    auto step = [&](const Small& from) {
        Small next;
        next.n = from.n;
        for (std::size_t i = 0; i < from.n; ++i)
            for (std::size_t j = 0; j < from.n; ++j) {
                double sum = 0.0;
                for (std::size_t l = 0; l < from.n; ++l) sum = sum + from.a[i][l] * base.a[l][j];
                next.a[i][j] = sum;
            }
        return next;
    };
    std::uint64_t remaining = (n < 0 ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n)) - 1;
    Small saved = r;
    std::uint64_t taken = 0, saved_at = 0, next_save = 1;
    while (remaining > 0) {
        r = step(r);
        --remaining;
        ++taken;
        if (std::memcmp(r.a, saved.a, sizeof r.a) == 0) {
            remaining %= taken - saved_at;
            while (remaining > 0) {
                r = step(r);
                --remaining;
            }
            break;
        }
        if (taken == next_save) {
            saved = r;
            saved_at = taken;
            next_save *= 2;
        }
    }
    return NdArray{small_to_array(r), std::nullopt};
}

}  // namespace th::linalg
