/*
 * Averages, covariance and correlation are computed by serial sums in a fixed order. Both averages
 * share one summing routine that reads through an accessor, so flat data and strided lanes get the
 * same adds and the same check on the weights. Covariance first gathers its variables as
 * contiguous rows in a buffer it owns and centres them there. Correlation runs covariance by rows
 * and rescales that matrix in place.
 */
#include "statistics/moment_kernels.h"

#include <cmath>

#include "core/errors.h"
#include "core/lanes.h"

namespace th::stats {
namespace {

// (average, sum of weights) of n values read by `at`.
template <class At>
std::pair<double, double> weighted(std::size_t n, const At& at, const std::vector<double>* weights) {
    if (!weights) {
        // Starting from -0.0 keeps the sign of zero: values that are all -0.0 average to -0.0,
        // where a start of +0.0 would lose it. Without values the quotient is 0 / 0, a NaN.
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i) sum = sum + at(i);
        return {sum / static_cast<double>(n), static_cast<double>(n)};
    }
    double num = -0.0, sw = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        num = num + at(i) * (*weights)[i];
        sw = sw + (*weights)[i];
    }
    // Weights that cancel exactly, such as 1 and -1, are refused as well; a NaN sum is not equal
    // to zero and carries into the result.
    if (n == 0 || sw == 0.0) throw_value_error("sum of weights must not be zero");
    return {num / sw, sw};
}

// The variables as rows of a t-column matrix, row-major.
struct Variables {
    std::vector<double> values;
    std::size_t count, observations;
};

Variables variables_of(const ArrayView& a, bool rowvar) {
    if (a.ndim() == 0 || a.ndim() > 2) throw_value_error("cov requires 1-D or 2-D input");
    F64Array flat = F64Array::from_view(a);
    std::vector<double> v(flat.storage(), flat.storage() + flat.size());
    if (a.ndim() == 1) return {std::move(v), 1, a.shape[0]};
    const std::size_t rows = a.shape[0], columns = a.shape[1];
    // Rows that are already the variables need no rearranging, and an empty matrix has nothing to
    // move, only its two counts to assign.
    if (rowvar || v.empty()) return {std::move(v), rowvar ? rows : columns, rowvar ? columns : rows};
    std::vector<double> transposed(v.size());
    // In a 2 x 3 input the element at row 0, column 1 moves from index 1 to index 2, the start of
    // the second variable's row.
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) transposed[c * rows + r] = v[r * columns + c];
    return {std::move(transposed), columns, rows};
}

}  // namespace

std::pair<double, double> average_all(const ArrayView& a, const std::vector<double>* weights) {
    const F64Array flat = F64Array::from_view(a);
    const double* v = flat.storage();
    // The summing routine indexes the weights by the data's count, so a shorter vector would be
    // read past its end.
    if (weights && weights->size() != flat.size()) throw_value_error("weights must have the same length as data");
    return weighted(flat.size(), [v](std::size_t i) { return v[i]; }, weights);
}

std::vector<std::pair<double, double>> average_along(const ArrayView& a, std::size_t axis,
                                                     const std::vector<double>* weights) {
    std::vector<std::pair<double, double>> out;
    for_each_lane(a, axis, kSerialLanes, [&](std::size_t, Lane lane) {
        if (weights && weights->size() != lane.length)
            throw_value_error("weights must have the same length as the axis dimension");
        // Appending relies on lanes arriving one at a time and in order, since the lane number is
        // ignored.
        out.push_back(weighted(lane.length, [lane](std::size_t i) { return lane[i]; }, weights));
    });
    return out;
}

F64Array covariance(const ArrayView& a, bool rowvar) {
    Variables vars = variables_of(a, rowvar);
    const std::size_t n = vars.count, t = vars.observations;
    // Made first, so that n x n too large to exist fails before the n
    // passes over the variables.
    F64Array out = F64Array::uninitialized(Shape{n, n});
    for (std::size_t i = 0; i < n; ++i) {
        double* x = vars.values.data() + i * t;
        double sum = -0.0;
        for (std::size_t k = 0; k < t; ++k) sum = sum + x[k];
        const double mean = sum / static_cast<double>(t);
        // Centring overwrites the row, so the product loops below need no means.
        for (std::size_t k = 0; k < t; ++k) x[k] = x[k] - mean;
    }
    // A multiplication by the reciprocal, not a division of each sum.
    const double f = 1.0 / (static_cast<double>(t) - 1.0);
    double* c = out.storage();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double* x = vars.values.data() + i * t;
            const double* y = vars.values.data() + j * t;
            double s = 0.0;
            for (std::size_t k = 0; k < t; ++k) s = s + x[k] * y[k];
            // With a single observation f is infinite and, for finite input, s is 0, so the entry
            // is NaN.
            c[i * n + j] = f * s;
        }
    return out;
}

F64Array correlation(const ArrayView& a) {
    F64Array out = covariance(a, true);
    const std::size_t n = out.shape()[0];
    double* c = out.storage();
    std::vector<double> s(n);
    // The deviations are saved first because the loop below overwrites the diagonal they come
    // from.
    for (std::size_t i = 0; i < n; ++i) s[i] = std::sqrt(c[i * n + i]);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            const double u = s[j] * s[i];
            // Variances 4 and 9 with covariance 3 give 3 / (2 * 3) = 0.5. A constant variable has
            // deviation 0, so its entries become 0.0, the diagonal one included.
            c[j * n + i] = u != 0.0 ? c[j * n + i] / u : 0.0;
        }
    return out;
}

}  // namespace th::stats
