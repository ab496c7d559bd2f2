// Polynomials as coefficient lists, highest power first: [c0, ..., cd] is
// c0·x^d + ... + cd. Plain vectors in and out; every sum runs in the order
// written beside it, with no fused multiply-add, so results are fixed to
// the bit.
#pragma once

#include <cstdint>
#include <vector>

namespace th::poly {

using Coefficients = std::vector<double>;

// x^e by binary powering: r starts as x for an odd e, else 1.0; for each
// further bit from the lowest up, x is squared and multiplies r where the
// bit is set. x^0 is 1.0 for every x.
double integer_power(double x, std::uint64_t e) noexcept;

// Sum of coef[j]·x^(d-j) in increasing j from 0.0, for each x.
std::vector<double> evaluate(const Coefficients& coef, const std::vector<double>& xs);

// Aligned on the constant term.
Coefficients add(const Coefficients& a, const Coefficients& b);
Coefficients subtract(const Coefficients& a, const Coefficients& b);
// Products accumulated in increasing index of `a`; two empty lists give an
// empty list, one empty list the other's length minus one zeros.
Coefficients multiply(const Coefficients& a, const Coefficients& b);

// The m-th derivative. Once the list is [0.0] it stays so, so the work is
// bounded by the list's length, not by m; an empty list stays empty.
Coefficients derivative(Coefficients c, std::uint64_t m);

// The m-th integral, each step dividing by the new powers and appending k.
// The result (length L + m) is allocated once; a length that cannot be
// allocated raises MemoryError.
Coefficients integral(const Coefficients& c, std::uint64_t m, double k);

// Least-squares fit of degree `deg` by the normal equations and Gauss-Jordan
// elimination with partial pivoting; a pivot below 1e-15 leaves its
// coefficient 0.0. x and y have the same length (the caller checks). Sizes
// that cannot be allocated raise MemoryError before any work.
Coefficients fit(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t deg);

// The roots: none for fewer than two coefficients, -c1/c0 for two, the
// quadratic rule for three (a complex pair as its real and imaginary part),
// else the diagonal after 200 QR sweeps of the companion matrix.
std::vector<double> roots(const Coefficients& coef);

}  // namespace th::poly
