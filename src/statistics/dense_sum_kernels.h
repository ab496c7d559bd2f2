// The sum of a dense block in its one fixed order. n values go in memory
// order into eight partial sums s0..s7 (value i of each block of eight into
// s(i)), combined as 0.0 + (s0+s4), + (s1+s5), + (s2+s6), + (s3+s7); the
// last n mod 8 values are then added one by one. The eight partials are one
// 512-bit vector whose lane order is the summation order, so the adds are
// never cut across threads: the calling thread makes every one of them,
// and from about a million values on, pool threads only read ahead of it.
#pragma once

#include <cstddef>

namespace th::stats {

double sum_dense(const double* values, std::size_t n) noexcept;

// The same order over the terms (v - mean) * (v - mean), each rounded as
// written: the numerator of a whole-array variance.
double sum_squared_deviations(const double* values, std::size_t n, double mean) noexcept;

}  // namespace th::stats
