// The f64 ordering every sort, selection and binary search of the module
// follows: ascending by `<`, NaN after every number, and stable, so values
// that compare equal (+0.0 and -0.0, two NaNs) keep their input order.
// Median, percentile and digitize read sorted lists by it, and the sorting
// group sorts by it; one definition keeps their answers consistent.
#pragma once

#include <algorithm>
#include <cmath>

namespace th {

// x before y: less by `<`, or a number before a NaN. A strict weak order
// (NaNs form one class of equals at the end), as the standard sorts need.
struct F64Before {
    bool operator()(double x, double y) const noexcept { return x < y || (std::isnan(y) && !std::isnan(x)); }
};

// Sorts [first, last) by the f64 ordering, keeping equal values in order.
inline void stable_sort_f64(double* first, double* last) { std::stable_sort(first, last, F64Before{}); }

}  // namespace th
