// eig, eigh, eigvals, svd, svdvals, cholesky and qr.
#include "linalg/eigen_kernels.h"

#include <cmath>

#include "linalg/small_matrix.h"

namespace th::linalg {
namespace {

const char* caller_name(EigenCaller caller) {
    switch (caller) {
        case EigenCaller::Eig: return "eig";
        case EigenCaller::Eigh: return "eigh";
        case EigenCaller::Eigvals: return "eigvals";
    }
    return "eig";
}

Small checked_square(const F64Array& a, const char* name) {
    if (a.ndim() != 2 || a.shape()[0] != a.shape()[1])
        throw_value_error(std::string(name) + " requires a square matrix");
    if (a.shape()[0] != 2 && a.shape()[0] != 3)
        throw_value_error(std::string(name) + " only supports 2x2 and 3x3 matrices");
    return read_small(a.view());
}

bool is_symmetric(const Small& m) {
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!(m.a[i][j] == m.a[j][i])) return false;
    return true;
}

// A negative rounding residue as +0.0; a NaN stays NaN.
double at_least_zero(double x) { return x < 0.0 ? 0.0 : x; }

F64Array vector_array(const double* values, std::size_t n) { return F64Array::from_values(Shape{n}, values, n); }

// The roots of λ² − tr·λ + det, largest first. A symmetric matrix has real
// roots, so its test is skipped and a negative rounding residue of the
// discriminant counts as 0.
struct Quadratic {
    bool complex = false;
    double roots[2] = {};
};
Quadratic quadratic(const Small& m, bool eigvals_test, bool symmetric) {
    const double tr = m.a[0][0] + m.a[1][1];
    const double det = m.a[0][0] * m.a[1][1] - m.a[1][0] * m.a[0][1];
    Quadratic q;
    const double discriminant = tr * tr + det * (-4.0);
    if (!symmetric) {
        q.complex = eigvals_test ? discriminant < 0.0 : tr * tr < det * 4.0;
        if (q.complex) return q;
    }
    const double s = std::sqrt(symmetric ? at_least_zero(discriminant) : discriminant);
    q.roots[0] = (tr + s) * 0.5;
    q.roots[1] = (tr - s) * 0.5;
    return q;
}

// The roots of the depressed characteristic cubic by the trigonometric
// formula, descending, from the sum of principal minors c1, the trace and
// the determinant. The complex test scales with s⁶ (its terms are of degree
// six in the entries); `test` false skips it. r = √max(−p/3, 0), and r = 0
// gives tr/3 for every root instead of the 0/0 of h.
struct Cubic {
    bool complex = false;
    double roots[3] = {};
};
Cubic cubic(double c1, double tr, double det, double s, bool test) {
    Cubic c;
    const double p = c1 - (tr * tr) / 3.0;
    const double q = ((c1 * tr) / 3.0 - (((tr * tr) * 2.0) * tr) / 27.0) - det;
    const double s2 = s * s;
    if (test && (p * (p * p)) / 27.0 + (q * q) * 0.25 > 1e-10 * (s2 * s2 * s2)) {
        c.complex = true;
        return c;
    }
    const double r = std::sqrt(at_least_zero(p / (-3.0)));
    const double shift = tr / (-3.0);
    if (r == 0.0) {
        for (double& root : c.roots) root = 0.0 - shift;
        return c;
    }
    double h = -q / ((r * (r * r)) * 2.0);
    if (h < -1.0) h = -1.0;
    if (h > 1.0) h = 1.0;
    const double t = std::acos(h) / 3.0;
    c.roots[0] = (2.0 * r) * std::cos(t) - shift;
    c.roots[1] = (2.0 * r) * std::cos(t + (-2.0943951023931953)) - shift;
    c.roots[2] = (2.0 * r) * std::cos(t + (-4.1887902047863905)) - shift;
    return c;
}

Cubic matrix_cubic(const Small& m, bool test) {
    const auto& a = m.a;
    const double c1 = (a[1][1] * a[2][2] - a[2][1] * a[1][2]) +
                      ((a[0][0] * a[1][1] - a[1][0] * a[0][1]) + (a[0][0] * a[2][2] - a[0][2] * a[2][0]));
    const double tr = (a[0][0] + a[1][1]) + a[2][2];
    return cubic(c1, tr, determinant(a, 3), largest_magnitude(m), test);
}

double norm3(const double (&v)[3]) { return std::sqrt(v[2] * v[2] + (v[0] * v[0] + v[1] * v[1])); }

void cross(const double (&u)[3], const double (&w)[3], double (&out)[3]) {
    out[0] = u[1] * w[2] - u[2] * w[1];
    out[1] = u[2] * w[0] - u[0] * w[2];
    out[2] = u[0] * w[1] - u[1] * w[0];
}

// Unit vectors of one call that no formula gave; each later completion is
// orthogonal to the earlier ones.
struct Completions {
    double vectors[3][3] = {};
    std::size_t count = 0;
};

// Adds v (a unit vector) to an orthonormal set when it is independent of it.
void add_orthonormal(double (*set)[3], std::size_t& count, const double (&v)[3], std::size_t n) {
    double w[3] = {v[0], v[1], v[2]};
    for (std::size_t g = 0; g < count; ++g) {
        double along = 0.0;
        for (std::size_t k = 0; k < n; ++k) along = along + w[k] * set[g][k];
        for (std::size_t k = 0; k < n; ++k) w[k] = w[k] - along * set[g][k];
    }
    double squares = 0.0;
    for (std::size_t k = 0; k < n; ++k) squares = squares + w[k] * w[k];
    if (!(squares > 1e-12)) return;
    const double norm = std::sqrt(squares);
    for (std::size_t k = 0; k < n; ++k) set[count][k] = w[k] / norm;
    ++count;
}

// The rows of a − λI (the third entries 0 for a 2×2 matrix).
void shifted_rows(const Small& m, double lambda, double (&rows)[3][3]) {
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) rows[i][j] = i < m.n && j < m.n ? m.a[i][j] - (i == j ? lambda : 0.0) : 0.0;
}

// A unit vector orthogonal to the `count` earlier vectors and, when a − λI
// has a row longer than 1e-6·s, to its longest row: for a symmetric matrix
// that row spans the directions of the other eigenvalues, so the vector
// lies in λ's own eigenspace.
void complete(const double (*earlier)[3], std::size_t count, const double (&rows)[3][3], double s, std::size_t n,
              double (&out)[3]) {
    double constraints[3][3] = {};
    std::size_t independent = 0;
    for (std::size_t g = 0; g < count && independent + 1 < n; ++g)
        add_orthonormal(constraints, independent, earlier[g], n);
    std::size_t longest = 0;
    double longest_norm = -1.0;
    for (std::size_t i = 0; i < n; ++i)
        if (norm3(rows[i]) > longest_norm) longest_norm = norm3(rows[longest = i]);
    if (longest_norm > 1e-6 * s && independent + 1 < n) {
        const double row[3] = {rows[longest][0] / longest_norm, rows[longest][1] / longest_norm,
                               rows[longest][2] / longest_norm};
        add_orthonormal(constraints, independent, row, n);
    }
    orthogonal_unit(constraints, independent, n, out);
}

// The eigenvector of λ for a 2×2 matrix: (a01, λ − a00), else
// (λ − a11, a10), each when one of its entries exceeds 1e-12·s; when both
// fail, the completion: (1, 0), then (0, 1).
void vector2(const Small& m, double lambda, double s, Completions& done, double (&out)[3]) {
    const double tol = 1e-12 * s;
    double x, y;
    if (std::fabs(lambda - m.a[0][0]) > tol || std::fabs(m.a[0][1]) > tol) {
        x = m.a[0][1];
        y = lambda - m.a[0][0];
    } else if (std::fabs(lambda - m.a[1][1]) > tol || std::fabs(m.a[1][0]) > tol || !std::isfinite(tol + lambda)) {
        // A NaN or an infinity fails every test: it stays in the vector.
        x = lambda - m.a[1][1];
        y = m.a[1][0];
    } else {
        orthogonal_unit(done.vectors, done.count, 2, out);
        for (std::size_t k = 0; k < 3; ++k) done.vectors[done.count][k] = out[k];
        ++done.count;
        return;
    }
    const double norm = std::sqrt(x * x + y * y);
    out[0] = x / norm;
    out[1] = y / norm;
    out[2] = 0.0;
}

// The eigenvector of λ for a 3×3 matrix: the first cross product of two
// rows of a − λI whose norm exceeds 1e-12·s². When all three fail, λ's
// eigenspace has more than one dimension (or a − λI is 0): the completion
// is orthogonal to the earlier completions and to a − λI's longest row,
// which for a symmetric matrix spans the other eigenvectors' directions.
void vector3(const Small& m, double lambda, double s, Completions& done, double (&out)[3]) {
    double rows[3][3];
    shifted_rows(m, lambda, rows);
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // A NaN or an infinity fails every test; the last product keeps it, as written.
    const bool finite = std::isfinite(s + lambda);
    for (const auto& pair : pairs) {
        double c[3];
        cross(rows[pair[0]], rows[pair[1]], c);
        const double norm = norm3(c);
        if (norm > 1e-12 * (s * s) || (!finite && pair[0] == 1)) {
            for (std::size_t k = 0; k < 3; ++k) out[k] = c[k] / norm;
            return;
        }
    }
    complete(done.vectors, done.count, rows, s, 3, out);
    for (std::size_t k = 0; k < 3; ++k) done.vectors[done.count][k] = out[k];
    ++done.count;
}

// A symmetric matrix has orthonormal eigenvectors. A repeated eigenvalue
// that the formula computed as two close values gives two vectors of one
// eigenspace that need not be orthogonal (they may even be the same), and
// vectors off by the square root of the rounding unit. A vector more than
// 1e-10 off orthogonal to an earlier one is replaced by the completion
// orthogonal to the earlier ones and to the other eigenvalues' directions.
// Vectors of well separated eigenvalues are orthogonal to rounding (about
// 1e-16) and stay as the formula gave them.
void orthogonalise(const Small& m, double lambda, double s, const double (*earlier)[3], std::size_t count,
                   double (&v)[3]) {
    const std::size_t n = m.n;
    bool skewed = false;
    for (std::size_t g = 0; g < count; ++g) {
        double along = 0.0;
        for (std::size_t k = 0; k < n; ++k) along = along + v[k] * earlier[g][k];
        skewed = skewed || std::fabs(along) > 1e-10;
    }
    if (!skewed) return;
    double rows[3][3];
    shifted_rows(m, lambda, rows);
    complete(earlier, count, rows, s, n, v);
}

F64Array square_of(const double (&v)[3][3], std::size_t n) {
    double values[9];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) values[i * n + j] = v[i][j];
    return F64Array::from_values(Shape{n, n}, values, n * n);
}

}  // namespace

EigenPair eig(const F64Array& a, EigenCaller caller) {
    const Small m = checked_square(a, caller_name(caller));
    const bool symmetric = is_symmetric(m);
    const double s = largest_magnitude(m);
    const std::size_t n = m.n;
    double values[3];
    if (n == 2) {
        const Quadratic q = quadratic(m, false, symmetric);
        if (q.complex) throw_value_error("eig does not support complex eigenvalues");
        values[0] = q.roots[0];
        values[1] = q.roots[1];
    } else {
        const Cubic c = matrix_cubic(m, !symmetric);
        if (c.complex) throw_value_error("eig does not support complex eigenvalues");
        for (std::size_t k = 0; k < 3; ++k) values[k] = c.roots[k];
    }
    Completions done;
    double columns[3][3] = {};
    for (std::size_t k = 0; k < n; ++k) {
        if (n == 2)
            vector2(m, values[k], s, done, columns[k]);
        else
            vector3(m, values[k], s, done, columns[k]);
        if (symmetric) orthogonalise(m, values[k], s, columns, k, columns[k]);
    }
    double v[3][3];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) v[i][k] = columns[k][i];
    return EigenPair{vector_array(values, n), square_of(v, n)};
}

F64Array eigvals(const F64Array& a) {
    const Small m = checked_square(a, "eigvals");
    const bool symmetric = is_symmetric(m);
    double values[3];
    bool complex;
    if (m.n == 2) {
        const Quadratic q = quadratic(m, true, symmetric);
        complex = q.complex;
        values[0] = q.roots[0];
        values[1] = q.roots[1];
    } else {
        const Cubic c = matrix_cubic(m, !symmetric);
        complex = c.complex;
        for (std::size_t k = 0; k < 3; ++k) values[k] = c.roots[k];
    }
    if (complex) throw_value_error("eigvals does not support complex eigenvalues");
    return vector_array(values, m.n);
}

namespace {

// The Gram matrix aᵀa of a 2×2 matrix, and its eigenvalues with the
// residues under the roots clamped at +0.0 (aᵀa has no negative eigenvalue).
struct Gram2 {
    Small b;
    double lambda[2];
};
Gram2 gram2(const Small& m) {
    const auto& a = m.a;
    Gram2 g;
    g.b.n = 2;
    g.b.a[0][0] = a[0][0] * a[0][0] + a[1][0] * a[1][0];
    g.b.a[1][1] = a[0][1] * a[0][1] + a[1][1] * a[1][1];
    g.b.a[0][1] = g.b.a[1][0] = a[0][0] * a[0][1] + a[1][0] * a[1][1];
    const double b00 = g.b.a[0][0], b11 = g.b.a[1][1], b01 = g.b.a[0][1];
    const double tr = b00 + b11;
    const double s = std::sqrt(at_least_zero(tr * tr + (b00 * b11 - b01 * b01) * (-4.0)));
    g.lambda[0] = (tr + s) * 0.5;
    g.lambda[1] = (tr - s) * 0.5;
    return g;
}

double clamped_root(double x) { return std::sqrt(at_least_zero(x)); }

}  // namespace

Svd svd(const F64Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != 2 || a.shape()[1] != 2) throw_value_error("svd only supports 2x2 matrices");
    const Small m = read_small(a.view());
    const Gram2 g = gram2(m);
    const double b00 = g.b.a[0][0], b11 = g.b.a[1][1], b01 = g.b.a[0][1];
    double v[2][2];
    if (std::fabs(b01) > 1e-12 * largest_magnitude(g.b)) {
        for (int k = 0; k < 2; ++k) {
            const double x = b01, y = g.lambda[k] - b00;
            const double norm = std::sqrt(x * x + y * y);
            v[k][0] = x / norm;
            v[k][1] = y / norm;
        }
    } else {
        // aᵀa is diagonal: v₁ is the axis of its larger entry.
        const bool first = b00 >= b11;
        v[0][0] = first ? 1.0 : 0.0;
        v[0][1] = first ? 0.0 : 1.0;
        v[1][0] = first ? 0.0 : 1.0;
        v[1][1] = first ? 1.0 : 0.0;
    }
    double sigma[2], u[2][2];
    for (int k = 0; k < 2; ++k) {
        sigma[k] = clamped_root(g.lambda[k]);
        const double x = (m.a[0][0] * v[k][0] + m.a[0][1] * v[k][1]) / sigma[k];
        const double y = (m.a[1][0] * v[k][0] + m.a[1][1] * v[k][1]) / sigma[k];
        const double norm = std::sqrt(x * x + y * y);
        if (sigma[k] == 0.0 || norm == 0.0) {
            // No direction to divide out: the left vectors complete an
            // orthonormal pair.
            u[k][0] = k == 0 ? 1.0 : -u[0][1];
            u[k][1] = k == 0 ? 0.0 : u[0][0];
        } else {
            u[k][0] = x / norm;
            u[k][1] = y / norm;
        }
    }
    const double uu[4] = {u[0][0], u[1][0], u[0][1], u[1][1]};
    const double ss[4] = {sigma[0], 0.0, 0.0, sigma[1]};
    const double vt[4] = {v[0][0], v[0][1], v[1][0], v[1][1]};
    return Svd{F64Array::from_values(Shape{2, 2}, uu, 4), F64Array::from_values(Shape{2, 2}, ss, 4),
               F64Array::from_values(Shape{2, 2}, vt, 4)};
}

F64Array svdvals(const F64Array& a) {
    if (a.ndim() != 2) throw_value_error("svdvals requires a 2D array");
    if (a.shape()[0] != a.shape()[1] || (a.shape()[0] != 2 && a.shape()[0] != 3))
        throw_value_error("svdvals only supports 2x2 and 3x3 matrices");
    const Small m = read_small(a.view());
    if (m.n == 2) {
        const Gram2 g = gram2(m);
        const double values[2] = {clamped_root(g.lambda[0]), clamped_root(g.lambda[1])};
        return vector_array(values, 2);
    }
    Small b;
    b.n = 3;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            b.a[i][j] = (m.a[0][i] * m.a[0][j] + m.a[1][i] * m.a[1][j]) + m.a[2][i] * m.a[2][j];
    const auto& x = b.a;
    const double c1 = (x[1][1] * x[2][2] + (((x[0][0] * x[1][1] - x[0][1] * x[0][1]) + x[0][0] * x[2][2]) -
                                            x[0][2] * x[0][2])) -
                      x[1][2] * x[1][2];
    const double tr = (x[0][0] + x[1][1]) + x[2][2];
    const Cubic c = cubic(c1, tr, determinant(x, 3), largest_magnitude(b), true);
    if (c.complex) throw_value_error("svdvals does not support complex singular values");
    const double values[3] = {clamped_root(c.roots[0]), clamped_root(c.roots[1]), clamped_root(c.roots[2])};
    return vector_array(values, 3);
}

F64Array cholesky(const F64Array& a) {
    const Small m = checked_square(a, "cholesky");
    const auto& x = m.a;
    double l[3][3] = {};
    l[0][0] = std::sqrt(x[0][0]);
    l[1][0] = x[1][0] / l[0][0];
    l[1][1] = std::sqrt(x[1][1] - l[1][0] * l[1][0]);
    if (m.n == 3) {
        l[2][0] = x[2][0] / l[0][0];
        l[2][1] = (x[2][1] - l[2][0] * l[1][0]) / l[1][1];
        l[2][2] = std::sqrt((x[2][2] - l[2][0] * l[2][0]) - l[2][1] * l[2][1]);
    }
    return square_of(l, m.n);
}

Qr qr(const F64Array& a) {
    if (a.ndim() != 2) throw_value_error("qr requires a 2D array");
    if (a.shape()[0] != a.shape()[1] || (a.shape()[0] != 2 && a.shape()[0] != 3))
        throw_value_error("qr only supports 2x2 and 3x3 matrices");
    const Small m = read_small(a.view());
    const std::size_t n = m.n;
    const double tol = 1e-12 * largest_magnitude(m);
    double q[3][3] = {};  // q[i] is column i
    double r[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        double v[3] = {m.a[0][i], m.a[1][i], m.a[2][i]};
        for (std::size_t k = 0; k < i; ++k) {
            // Classical Gram-Schmidt: the dot product with the unreduced column.
            double rki = 0.0;
            for (std::size_t l = 0; l < n; ++l) rki = rki + m.a[l][i] * q[k][l];
            r[k][i] = rki;
            for (std::size_t l = 0; l < n; ++l) v[l] = v[l] - rki * q[k][l];
        }
        double squares = 0.0;
        for (std::size_t l = 0; l < n; ++l) squares = squares + v[l] * v[l];
        r[i][i] = std::sqrt(squares);
        if (r[i][i] <= tol) {
            // A column that depends on the earlier ones adds no direction.
            orthogonal_unit(q, i, n, q[i]);
        } else {
            for (std::size_t l = 0; l < n; ++l) q[i][l] = v[l] / r[i][i];
        }
    }
    double qt[3][3];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) qt[i][j] = q[j][i];
    return Qr{square_of(qt, n), square_of(r, n)};
}

}  // namespace th::linalg
