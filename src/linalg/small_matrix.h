// The 2×2 and 3×3 matrices of the closed-form functions, held by value and
// read from an array by logical index (any strides, transposes included),
// and the few formulas several of those functions share. Every formula is
// evaluated in the grouping written, without fused multiply-add.
#pragma once

#include <cstddef>
#include <string>

#include "core/f64array.h"

namespace th::linalg {

struct Small {
    std::size_t n = 0;
    double a[3][3] = {};
};

// A complex entry: (re, im).
struct Cx {
    double re = 0.0;
    double im = 0.0;
};
inline Cx operator*(Cx x, Cx y) noexcept { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }
inline Cx operator+(Cx x, Cx y) noexcept { return {x.re + y.re, x.im + y.im}; }
inline Cx operator-(Cx x, Cx y) noexcept { return {x.re - y.re, x.im - y.im}; }
inline Cx operator-(Cx x) noexcept { return {-x.re, -x.im}; }

struct SmallComplex {
    std::size_t n = 0;
    Cx a[3][3] = {};
};

// The square n×n matrix of a 2-D view with n ≤ 3 (the caller checked).
Small read_small(const ArrayView& view);
// A row-major n×n array of it.
F64Array small_to_array(const Small& m);

// The largest magnitude of an entry: tolerances of the eigen and
// factorization formulas scale with it, so a matrix and its multiples
// take the same branches.
double largest_magnitude(const Small& m) noexcept;

// Determinants: 2×2 a00·a11 − a01·a10; 3×3 the expansion along the first
// row with its minors grouped as in `det` (every 3×3 determinant of the
// submodule is this one).
template <class T>
T determinant(const T (&a)[3][3], std::size_t n) noexcept {
    if (n == 2) return a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const T m0 = a[1][1] * a[2][2] - a[2][1] * a[1][2];
    const T m1 = a[1][0] * a[2][2] - a[1][2] * a[2][0];
    const T m2 = a[2][1] * a[1][0] - a[1][1] * a[2][0];
    return a[0][2] * m2 + (a[0][0] * m0 - a[0][1] * m1);
}

// The transposed cofactor matrix (the adjugate) with its products in the
// written order; the inverse is each entry times 1/det.
template <class T>
void adjugate(const T (&a)[3][3], std::size_t n, T (&out)[3][3]) noexcept {
    if (n == 2) {
        out[0][0] = a[1][1];
        out[0][1] = -a[0][1];
        out[1][0] = -a[1][0];
        out[1][1] = a[0][0];
        return;
    }
    out[0][0] = a[1][1] * a[2][2] - a[2][1] * a[1][2];
    out[0][1] = a[2][1] * a[0][2] - a[0][1] * a[2][2];
    out[0][2] = a[1][2] * a[0][1] - a[0][2] * a[1][1];
    out[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    out[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    out[1][2] = a[1][0] * a[0][2] - a[1][2] * a[0][0];
    out[2][0] = a[2][1] * a[1][0] - a[1][1] * a[2][0];
    out[2][1] = a[0][1] * a[2][0] - a[2][1] * a[0][0];
    out[2][2] = a[0][0] * a[1][1] - a[1][0] * a[0][1];
}

// A unit vector of length n (2 or 3) orthogonal to the `count` unit
// vectors given (fewer than n, orthonormal): the coordinate axis that keeps
// the most of itself once they are projected out. Where a formula would
// divide zero by zero, this completes the basis instead.
void orthogonal_unit(const double (*given)[3], std::size_t count, std::size_t n, double (&out)[3]) noexcept;

}  // namespace th::linalg
