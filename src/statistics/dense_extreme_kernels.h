// Extrema of a dense block of n values in memory, and their positions.
// Vector lanes of any width give the same answers: a value is found by
// strict comparisons (NaN never taken), a position by looking the value up
// again, so nothing depends on which lane held it. From about a million
// values on, fixed chunks are searched on the pool and their answers
// joined in chunk order, so the answers are the same at every pool size.
#pragma once

#include <cstddef>

namespace th::stats {

// maxNum / minNum of the values: NaN ignored, +0.0 the larger zero; -inf
// (+inf) when nothing is left.
double dense_max(const double* values, std::size_t n);
double dense_min(const double* values, std::size_t n);

// Position of the first NaN if there is one; else of the last of equal
// maxima (dense_argmax) or the first of equal minima (dense_argmin). n > 0.
std::size_t dense_argmax(const double* values, std::size_t n);
std::size_t dense_argmin(const double* values, std::size_t n);

}  // namespace th::stats
