// Counting: histograms over equal-width bins, occurrences of truncated
// values, and the bin of each value among sorted edges. Counts are f64
// whole numbers. A NaN value is never counted in a histogram: it lies in
// no bin. Sizes are checked before anything is allocated: a count of bins
// or a length that does not fit raises "ShapeError/Overflow", one that
// cannot be allocated MemoryError.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/f64array.h"

namespace th::stats {

struct Histogram {
    F64Array counts;
    F64Array edges;
};

// n > 0 values (the caller raises "Empty array"). Without a range
// the NaN-free minimum and maximum are used. Edge i is min + width * i.
// A zero width counts the values equal to min in one bin, edges [min, max].
// ValueError "bins must be positive" for no bins; ValueError "supplied
// range of [lo, hi] is not finite" (or "autodetected ...") for an infinite
// or NaN bound, or for values that are all NaN.
Histogram histogram(const double* values, std::size_t n, std::uint64_t bins,
                    std::optional<std::pair<double, double>> range);

struct Histogram2d {
    F64Array counts;  // (bins, bins): row from x, column from y
    std::vector<double> x_edges, y_edges;
};

// Pairs (x[i], y[i]) up to the shorter list, a pair holding a NaN skipped;
// each axis spans the NaN-free lowest and highest of its whole list, edge i
// being lo + ((hi - lo) * i) / bins. No bins with a pair to count:
// ValueError "bins must be positive"; a non-empty list with an infinite
// value or none but NaN: ValueError "autodetected range of [lo, hi] is not
// finite". An empty list gives NaN edges.
Histogram2d histogram2d(const std::vector<double>& x, const std::vector<double>& y, std::uint64_t bins);

// Occurrences of each value truncated toward zero (NaN in bin 0, values of
// -1 or less skipped), at least `minlength` bins.
F64Array bincount(const ArrayView& x, std::uint64_t minlength);

// For each value, the number of non-NaN edges at or below it, the edges
// sorted by the f64 ordering first (NaN edges last, never searched). The
// searches run on the pool, each result in its own slot.
F64Array digitize(const std::vector<double>& x, std::vector<double> edges);

}  // namespace th::stats
