// Distinct values and set algebra on flat runs of values. Three orders are
// used, each a contract of its functions: the raw bit pattern (unique), the
// IEEE total order after -0.0 -> +0.0 (unique_all_rs, the set functions,
// isin), and the value order x < y with NaN last (unique_full).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/f64array.h"

namespace th::setops {

// The IEEE 754 totalOrder relation as a signed integer key: equal keys only
// for identical bit patterns.
inline std::int64_t total_order_key(double x) noexcept {
    const auto b = std::bit_cast<std::int64_t>(x);
    return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

// The distinct bit patterns of the view's elements, ascending as unsigned
// integers, as a one-dimensional array.
F64Array unique_bits(const ArrayView& view);

// Ascending by total_order_key after -0.0 -> +0.0: each number once and one
// NaN (the first) for each run of NaNs.
std::vector<double> sorted_distinct_values(std::vector<double> values);

struct Groups {
    std::vector<double> values;
    std::vector<double> index;
    std::vector<double> inverse;
    std::vector<double> counts;
};

// unique_all_rs: every element counted against its entry of
// sorted_distinct_values; each NaN against the NaN kept for its run.
Groups unique_all(std::vector<double> values);

// unique_full: groups of the value order, each joined by the values equal to
// or within 1e-15 of its opening value; every NaN a group of its own. The
// inverse is left empty unless asked for.
Groups unique_grouped(const std::vector<double>& values, bool with_inverse);

// unique_axis over the rows of a row-major buffer of `rows` x `width`.
// `values` receives the kept rows' numbers (first positions), in output order.
struct RowGroups {
    std::vector<std::size_t> first;  // each group's first row, in output order
    std::vector<double> inverse;
    std::vector<double> counts;
};
RowGroups unique_rows(const std::vector<double>& buffer, std::size_t rows, std::size_t width, bool sorted);

enum class SetOp { Intersect, Difference, SymmetricDifference };
// The merge walk over two set forms (outputs of sorted_distinct_values).
std::vector<double> merge_sets(const std::vector<double>& a, const std::vector<double>& b, SetOp op);

// The test side of isin: numbers only, -0.0 as +0.0, sorted and distinct.
class IsinTestSet {
public:
    IsinTestSet(const std::vector<double>& test, bool invert);
    double lookup(double x) const noexcept;

private:
    // Up to this many values a straight scan beats the binary search.
    static constexpr std::size_t kScanMax = 16;
    bool linear_;
    std::vector<double> values_;
    bool invert_;
};

}  // namespace th::setops
