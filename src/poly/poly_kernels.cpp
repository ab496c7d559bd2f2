// The polynomial kernels.
#include "poly/poly_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/errors.h"

namespace th::poly {
namespace {

[[noreturn]] void too_large() { throw Error(ErrorKind::Memory, "polynomial too large to allocate"); }

// A count of doubles that an allocation may be asked for: its byte size
// fits a signed size.
std::size_t checked_doubles(std::size_t a, std::size_t b) {
    std::size_t n;
    if (!checked_mul(a, b, n) || n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double))
        too_large();
    return n;
}

// Lists are highest power first, so the shorter one is shifted right by the difference in length
// to line up the constant terms: [1, 2, 3] plus [10] gives [1, 2, 13].
Coefficients aligned_sum(const Coefficients& a, const Coefficients& b, bool subtract_b) {
    const std::size_t p = a.size(), q = b.size(), n = std::max(p, q);
    Coefficients r(n, 0.0);
    // Adding to the stored 0.0 rather than copying turns a -0.0 coefficient into 0.0.
    for (std::size_t i = 0; i < p; ++i) r[n - p + i] = a[i] + r[n - p + i];
    for (std::size_t j = 0; j < q; ++j) r[n - q + j] = subtract_b ? r[n - q + j] - b[j] : b[j] + r[n - q + j];
    return r;
}

// Roots of the companion matrix: `k` the matrix size, A row-major.
void qr_sweep(std::vector<double>& a, std::vector<double>& q, std::vector<double>& r, std::vector<double>& v,
              std::size_t k) {
    // Both clears are needed: a column of Q whose norm is too small is not written below, and
    // neither is the part of R under its diagonal, yet the product reads both.
    std::fill(q.begin(), q.end(), 0.0);
    std::fill(r.begin(), r.end(), 0.0);
    // Modified Gram-Schmidt: each projection uses the partly reduced column.
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t row = 0; row < k; ++row) v[row] = a[row * k + j];
        for (std::size_t p = 0; p < j; ++p) {
            double rho = 0.0;
            for (std::size_t row = 0; row < k; ++row) rho = rho + q[row * k + p] * v[row];
            r[p * k + j] = rho;
            for (std::size_t row = 0; row < k; ++row) v[row] = v[row] - rho * q[row * k + p];
        }
        double squares = -0.0;
        for (std::size_t row = 0; row < k; ++row) squares = squares + v[row] * v[row];
        const double norm = std::sqrt(squares);
        r[j * k + j] = norm;
        // A column that is almost wholly a combination of earlier ones stays zero in Q, which
        // avoids dividing by a tiny norm; later projections onto it then contribute nothing.
        if (norm > 1e-15)
            for (std::size_t row = 0; row < k; ++row) q[row * k + j] = v[row] / norm;
    }
    // A = R·Q.
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            // R·Q equals Qᵀ·A·Q when Q is orthogonal, so the eigenvalues carry over from sweep to
            // sweep. A can be overwritten here because Q and R are already complete.
            double sum = 0.0;
            for (std::size_t l = 0; l < k; ++l) sum = sum + r[i * k + l] * q[l * k + j];
            a[i * k + j] = sum;
        }
}

}  // namespace

double integer_power(double x, std::uint64_t e) noexcept {
    double r = (e & 1) ? x : 1.0;
    // For e = 5 (binary 101), r starts as x; the next bit is clear, so x only becomes x²; the last
    // bit is set, so x becomes x⁴ and r becomes x·x⁴. The loop stops at the highest set bit, with
    // no spare squaring.
    for (e >>= 1; e != 0; e >>= 1) {
        x = x * x;
        if (e & 1) r = r * x;
    }
    return r;
}

std::vector<double> evaluate(const Coefficients& coef, const std::vector<double>& xs) {
    std::vector<double> out(xs.size());
    const std::size_t d = coef.empty() ? 0 : coef.size() - 1;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        double v = 0.0;
        // Each power is computed afresh instead of by Horner's rule, which would round
        // differently. [1, 2, 3] at x = 2 gives 4 + 4 + 3 = 11; an empty list leaves 0.0.
        for (std::size_t j = 0; j < coef.size(); ++j) v = v + coef[j] * integer_power(xs[i], d - j);
        out[i] = v;
    }
    return out;
}

Coefficients add(const Coefficients& a, const Coefficients& b) { return aligned_sum(a, b, false); }
Coefficients subtract(const Coefficients& a, const Coefficients& b) { return aligned_sum(a, b, true); }

Coefficients multiply(const Coefficients& a, const Coefficients& b) {
    // Without this test, two empty lists would make the length below wrap around from 0 - 1.
    if (a.empty() && b.empty()) return {};
    Coefficients r(a.size() + b.size() - 1, 0.0);
    for (std::size_t j = 0; j < a.size(); ++j)
        for (std::size_t i = 0; i < b.size(); ++i) r[j + i] = r[j + i] + a[j] * b[i];
    return r;
}

Coefficients derivative(Coefficients c, std::uint64_t m) {
    for (; m > 0 && !c.empty(); --m) {
        const std::size_t n = c.size();
        if (n == 1) {
            c = {0.0};
            break;
        }
        // The entry at j has power n - 1 - j, and the constant term is dropped afterwards: [3, 2,
        // 1] becomes [6, 2].
        for (std::size_t j = 0; j + 1 < n; ++j) c[j] = c[j] * static_cast<double>(n - 1 - j);
        c.pop_back();
    }
    return c;
}

Coefficients integral(const Coefficients& c, std::uint64_t m, double k) {
    std::size_t total;
    if (!checked_add(c.size(), m, total)) too_large();
    checked_doubles(total, 1);
    Coefficients r;
    try {
        // Reserving the final length up front keeps the `push_back` calls below from reallocating.
        r.reserve(total);
    } catch (const std::bad_alloc&) {
        too_large();
    } catch (const std::length_error&) {
        too_large();
    }
    r.assign(c.begin(), c.end());
    for (std::uint64_t step = 0; step < m; ++step) {
        const std::size_t n = r.size();
        // The entry at j has power n - 1 - j, so its new power is n - j: [3, 2] becomes [1.5, 2,
        // k]. An empty list becomes [k] after the first step.
        for (std::size_t j = 0; j < n; ++j) r[j] = r[j] / static_cast<double>(n - j);
        r.push_back(k);
    }
    return r;
}

Coefficients fit(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t deg) {
    // deg + 1 would wrap to 0 here.
    if (deg == std::numeric_limits<std::uint64_t>::max()) too_large();
    const std::size_t c = deg + 1;
    const std::size_t width = c + 1;
    // The augmented normal matrix (c rows of c + 1) and one Vandermonde row.
    const std::size_t cells = checked_doubles(c, width);
    // This also catches the degree one below the maximum, where `width` wraps to 0 and `cells`
    // passes as 0, while c alone is far too large.
    checked_doubles(cells + c, 1);
    std::vector<double> m, row;
    try {
        m.assign(cells, 0.0);
        row.assign(c, 0.0);
    } catch (const std::bad_alloc&) {
        too_large();
    }
    // A[i][j] and t[i] accumulate row by row from 0.0: the same sums, in the
    // same order, as summing each entry over the rows on its own.
    for (std::size_t s = 0; s < x.size(); ++s) {
        // Powers fall from deg to 0, so the solution comes out highest power first. Points (0, 1)
        // and (1, 3) with deg = 1 give the rows [1, 1 | 3] and [1, 2 | 4], which solve to [2, 1],
        // that is 2x + 1.
        for (std::size_t j = 0; j < c; ++j) row[j] = integer_power(x[s], deg - j);
        for (std::size_t i = 0; i < c; ++i) {
            double* line = &m[i * width];
            for (std::size_t j = 0; j < c; ++j) line[j] = line[j] + row[i] * row[j];
            line[c] = line[c] + row[i] * y[s];
        }
    }
    auto at = [&](std::size_t i, std::size_t j) -> double& { return m[i * width + j]; };
    for (std::size_t col = 0; col < c; ++col) {
        std::size_t pivot = col;
        for (std::size_t i = col + 1; i < c; ++i)
            if (std::fabs(at(i, col)) > std::fabs(at(pivot, col))) pivot = i;
        // The swap covers the whole row, right-hand side included, so each equation stays intact.
        if (pivot != col)
            for (std::size_t j = 0; j < width; ++j) std::swap(at(pivot, j), at(col, j));
        if (std::fabs(at(col, col)) < 1e-15) continue;
        for (std::size_t z = 0; z < c; ++z) {
            if (z == col || at(z, col) == 0.0) continue;
            // The factor must be taken before the inner loop, whose first step overwrites at(z,
            // col).
            const double f = at(z, col) / at(col, col);
            for (std::size_t j = col; j < width; ++j) at(z, j) = at(z, j) - f * at(col, j);
        }
    }
    Coefficients coef(c, 0.0);
    for (std::size_t i = c; i-- > 0;) {
        double sum = 0.0;
        // Elimination clears a column above and below its pivot, so this sum matters where a
        // column was skipped and its entries remain. Going from the last row up means each coef[g]
        // is already set.
        for (std::size_t g = i + 1; g < c; ++g) sum = sum + at(i, g) * coef[g];
        const double s = at(i, c) - sum;
        coef[i] = std::fabs(at(i, i)) > 1e-15 ? s / at(i, i) : 0.0;
    }
    return coef;
}

std::vector<double> roots(const Coefficients& coef) {
    const std::size_t n = coef.size();
    if (n < 2) return {};
    const double c0 = coef[0];
    if (n == 2) return {-coef[1] / c0};
    if (n == 3) {
        const double a = coef[0], b = coef[1], c = coef[2];
        const double d = b * b + (a * (-4.0)) * c;
        const double w = a + a;
        // Written as a negation so that a NaN discriminant comes here too. The pair returned is
        // one real and one imaginary part, not two roots: [1, 2, 5] has d = -16 and gives {-1, 2},
        // for -1 ± 2i.
        if (!(d >= 0.0)) return {-b / w, std::sqrt(-d) / w};
        const double root_d = std::sqrt(d);
        // The root whose numerator adds two values of one sign is free of
        // cancellation; the other comes from the product of the roots, c/a,
        // where the written difference would lose its digits.
        if (b >= 0.0) {
            const double stable = (-b - root_d) / w;
            // [1, 3, 2] has root_d = 1, so stable = -2 and the other root is 2 / -2 = -1. A zero
            // `stable` cannot be divided by, so the plain formula is used. Both branches return
            // the root with +root_d first.
            return {stable != 0.0 ? c / (a * stable) : (root_d - b) / w, stable};
        }
        const double stable = (root_d - b) / w;
        return {stable, stable != 0.0 ? c / (a * stable) : (-b - root_d) / w};
    }
    const std::size_t k = n - 1;
    const std::size_t cells = checked_doubles(k, k);
    std::vector<double> a(cells, 0.0), q(cells), r(cells), v(k);
    for (std::size_t s = 0; s + 1 < k; ++s) a[(s + 1) * k + s] = 1.0;
    // The last column holds the negated coefficients over c0, constant term at the top: [1, -6,
    // 11, -6] gives 6, -11, 6. With the ones below the diagonal, the eigenvalues of this matrix
    // are the polynomial's roots.
    for (std::size_t row = 0; row < k; ++row) a[row * k + (k - 1)] = -coef[n - 1 - row] / c0;
    for (int sweep = 0; sweep < 200; ++sweep) qr_sweep(a, q, r, v, k);
    std::vector<double> out(k);
    for (std::size_t i = 0; i < k; ++i) out[i] = a[i * k + i];
    return out;
}

}  // namespace th::poly
