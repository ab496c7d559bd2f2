// Reading small matrices, and completing an orthonormal set.
#include <cmath>

#include "linalg/small_matrix.h"

namespace th::linalg {

Small read_small(const ArrayView& view) {
    Small m;
    // The first dimension alone sets n. Entries outside n×n keep the zeros of Small's initializer,
    // so for n = 2 the third row and column are 0.0.
    m.n = view.shape[0];
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) {
            const std::size_t index[2] = {i, j};
            m.a[i][j] = view.at(index);
        }
    return m;
}

F64Array small_to_array(const Small& m) {
    double values[9];
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) values[i * m.n + j] = m.a[i][j];
    return F64Array::from_values(Shape{m.n, m.n}, values, m.n * m.n);
}

double largest_magnitude(const Small& m) noexcept {
    double s = 0.0;
    // fmax returns the number when its other operand is NaN, so NaN entries are passed over.
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) s = std::fmax(s, std::fabs(m.a[i][j]));
    return s;
}

void orthogonal_unit(const double (*given)[3], std::size_t count, std::size_t n, double (&out)[3]) noexcept {
    // Below any sum of squares, so axis 0 is taken first; a later axis replaces it only when
    // strictly longer. Given (1, 0, 0) with n = 2, axis 0 leaves 0 and axis 1 leaves 1, so out
    // ends as (0, 1, 0).
    double best = -1.0;
    for (std::size_t axis = 0; axis < n; ++axis) {
        double v[3] = {0.0, 0.0, 0.0};
        v[axis] = 1.0;
        for (std::size_t g = 0; g < count; ++g) {
            const double along = given[g][axis];
            for (std::size_t k = 0; k < n; ++k) v[k] = v[k] - along * given[g][k];
        }
        double squares = 0.0;
        for (std::size_t k = 0; k < n; ++k) squares = squares + v[k] * v[k];
        if (squares > best) {
            best = squares;
            const double norm = std::sqrt(squares);
            for (std::size_t k = 0; k < 3; ++k) out[k] = k < n ? v[k] / norm : 0.0;
        }
    }
}

}  // namespace th::linalg
