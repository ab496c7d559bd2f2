// The passes over a block of doubles that hold a few distinct keys, which
// sort and argsort count into place without a sort: the count of each
// key's values, the gather of one key's values with their bits (the sort's
// zeros or NaNs), and the scatter of each position to its key's place in
// input order (argsort's stable order). They compare doubles, a vector of
// them at a time on AVX2 and AVX-512.
#pragma once

#include <cstddef>

#include "core/sort/routes.h"

namespace th::sort {

// The keys, ascending, as the values they stand for: the zeros' key as
// 0.0, which -0.0 equals too, and the NaNs' key, the largest, as a NaN that
// every NaN matches.
struct FewKeys {
    double values[kCountedKeysMost];
    std::size_t count = 0;
    bool nan_last = false;
};

// counts[j] += the values of values[0, m) of key j; false when a value has
// none of the keys (counts are then partial).
bool count_few_keys(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept;

// The values of values[0, m) of key j, its zeros or its NaNs with their
// bits, to out in input order; returns how many. Whole vectors may be
// stored past the last one written, never at or past out + m.
std::size_t gather_key(const double* values, std::size_t m, const FewKeys& keys, std::size_t j, double* out) noexcept;

// The position first + i of each value i of values[0, m), as a double, to
// order[at[j]++] for its key j. Whole vectors may be stored past at[j]
// (later stores of the key overwrite them), never at or past end[j].
void scatter_few_keys(const double* values, std::size_t m, std::size_t first, const FewKeys& keys, double* order,
                      std::size_t* at, const std::size_t* end) noexcept;

// out[0, n) = value: a key's place in the sorted values, written once. From
// kStreamedFill values on (with AVX2), by streaming stores, which write a
// line without reading it into the cache first: the fill is the count's
// last pass over memory, and the ordinary stores' reads cost as much as the
// writes (the sort of ten values at 10^6: 0.8-0.9 of numpy's time
// streamed, 1.1-1.5 by ordinary stores).
inline constexpr std::size_t kStreamedFill = std::size_t{1} << 16;
void fill_key(double* out, std::size_t n, double value) noexcept;

}  // namespace th::sort
