// The quicksort on AVX-512 vectors of eight doubles that are finite and
// other than zero. Such doubles that compare equal have the same bits, so
// it gives the AVX2 sort's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sort/quicksort_avx2.h"

namespace th::sort {

// Ascending, in place; only called on the AVX-512 path (kernels.h).
void sort_avx512(double* values, std::size_t n) noexcept;
void select_avx512(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept;

// run_avx2, place_aside_avx2, write_zeros_avx2 and take_avx2 of quicksort_avx2.h eight values at a
// time: sixteen places free to split, eight not to, and room in aside for m + 8 more.
int run_avx512(const double* values, std::size_t n) noexcept;
void place_aside_avx512(const double* aside, std::size_t n, double* zeros, double* nans) noexcept;
void write_zeros_avx512(const std::uint64_t* signs, std::size_t n, double* out) noexcept;
std::size_t take_avx512(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed,
                        Intake& to) noexcept;

}  // namespace th::sort
