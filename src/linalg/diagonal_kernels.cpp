// trace, diagonal, diagonal_axes and solve_banded.
#include "linalg/diagonal_kernels.h"

#include <algorithm>
#include <vector>

#include "core/axis.h"
#include "linalg/small_kernels.h"

namespace th::linalg {

// The shape test must come first because diagonal_axes accepts rectangular input. A 0x0 matrix
// gives an empty diagonal and so 0.0.
double trace(const F64Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != a.shape()[1]) throw_value_error("trace requires a square matrix");
    double sum = 0.0;
    for (double x : diagonal_axes(a, 0, 0, 1).to_vector()) sum = sum + x;
    return sum;
}

// The rank is tested here as well so that 1-D input gets this message, not the "at least 2-D" one
// from diagonal_axes.
F64Array diagonal(const F64Array& a) {
    if (a.ndim() != 2) throw_value_error("diagonal requires a 2D array");
    return diagonal_axes(a, 0, 0, 1);
}

F64Array diagonal_axes(const F64Array& a, std::int64_t offset, std::uint64_t axis1, std::uint64_t axis2) {
    const std::size_t d = a.ndim();
    if (d < 2) throw_value_error("diagonal requires at least 2-D array");
    const std::size_t first = resolve_unsigned_axis(axis1, d, AxisWording::FirstOfPair);
    const std::size_t second = resolve_unsigned_axis(axis2, d, AxisWording::SecondOfPair);
    // The diagonal of one plane between two distinct axes: more dimensions
    // would hold a stack of diagonals, and one axis no plane at all.
    if (d > 2) throw_value_error("diagonal requires a 2D array");
    if (first == second) throw_value_error("axis1 and axis2 cannot be the same");
    const std::size_t s1 = a.shape()[first], s2 = a.shape()[second];
    // Negating after the cast to unsigned keeps the most negative offset defined: it becomes 2^63,
    // where a signed negation would overflow.
    const std::uint64_t shift = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    // Testing shift against the extent first keeps the unsigned subtraction from wrapping. For a
    // 3x5 array with axes 0 and 1, offset 3 gives min(3, 5 - 3) = 2 and offset -2 gives min(3 - 2,
    // 5) = 1.
    std::size_t length;
    if (offset >= 0)
        length = shift >= s2 ? 0 : std::min<std::size_t>(s1, s2 - shift);
    else
        length = shift >= s1 ? 0 : std::min<std::size_t>(s1 - shift, s2);
    F64Array out = F64Array::uninitialized(Shape{length});
    const ArrayView v = a.view();
    for (std::size_t i = 0; i < length; ++i) {
        // Two slots suffice since d is exactly 2 here. They are filled by axis number, so swapped
        // axes read the transpose: axis1 = 1, axis2 = 0 and offset 1 start at a[1][0].
        std::size_t index[2];
        index[first] = offset < 0 ? i + shift : i;
        index[second] = offset < 0 ? i : i + shift;
        out.origin()[i] = v.at(index);
    }
    return out;
}

// Expands the bands into a dense n x n matrix and leaves the elimination to solve, so the band
// structure saves no work.
NdArray solve_banded(std::uint64_t lower, std::uint64_t upper, const F64Array& ab, const NdArray& b) {
    if (ab.ndim() != 2) throw_value_error("ab must be a 2D array");
    if (b.data.ndim() != 1 && b.data.ndim() != 2) throw_value_error("b must be 1D or 2D");
    std::uint64_t bands;
    // A band count that overflows can match no row count.
    if (!checked_add(lower, upper, bands) || !checked_add(bands, 1, bands) || ab.shape()[0] != bands)
        throw_value_error("ab rows must equal lower + upper + 1");
    const std::size_t n = ab.shape()[1];
    if (b.data.shape()[0] != n) throw_value_error("b dimensions must match matrix size");
    if (n != 2 && n != 3) throw_value_error("solve_banded only supports 2x2 and 3x3 systems");
    // Entries that no band covers keep this zero.
    std::vector<double> dense(n * n, 0.0);
    const ArrayView band = ab.view();
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < bands; ++k) {
            // Row j + k − upper of the dense matrix, when it lies inside.
            if (j + k < upper || j + k - upper >= n) continue;
            // With n = 3 and lower = upper = 1, ab[0][1] lands at row 0, column 1, while the
            // corners ab[0][0] and ab[2][2] fall outside the matrix and are never read.
            const std::size_t index[2] = {k, j};
            dense[(j + k - upper) * n + j] = band.at(index);
        }
    // The matrix is passed as purely real, and b goes through untouched.
    return solve(NdArray{F64Array::from_values(Shape{n, n}, dense), std::nullopt}, b);
}

}  // namespace th::linalg
