// Eigenvalues, singular values and the two factorizations of 2×2 and 3×3
// matrices by closed formulas: the quadratic formula, the trigonometric
// solution of the characteristic cubic, eigenvectors from the rows of
// a − λI, Cholesky and Gram-Schmidt written out. Values come largest first.
//
// Tolerances scale with s, the largest magnitude of an entry of the matrix
// the formula reads (aᵀa for the singular values): the cubic's test with
// s⁶, vector tests with s or s². Wherever a written formula would divide a
// zero vector by zero, a unit vector completing an orthonormal set is
// taken instead.
#pragma once

#include <vector>

#include "core/f64array.h"

namespace th::linalg {

// The function whose message names appear in the refusals.
enum class EigenCaller { Eig, Eigh, Eigvals };

struct EigenPair {
    F64Array values;   // n
    F64Array vectors;  // n×n, column k for values[k]
};
EigenPair eig(const F64Array& a, EigenCaller caller);
F64Array eigvals(const F64Array& a);

struct Svd {
    F64Array u, s, vt;  // 2×2 each; s diagonal
};
Svd svd(const F64Array& a);
F64Array svdvals(const F64Array& a);

F64Array cholesky(const F64Array& a);
struct Qr {
    F64Array q, r;
};
Qr qr(const F64Array& a);

}  // namespace th::linalg
