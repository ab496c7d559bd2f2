// The quicksort on AVX-512 vectors of eight keys: doubles that are finite
// and other than zero, or unsigned 64-bit keys. Keys that compare equal
// have the same bits, so it gives the AVX2 sort's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::sort {

// Ascending, in place; only called when cpu::kHasAvx512 holds.
void sort_avx512(double* values, std::size_t n) noexcept;
void sort_avx512_integers(std::uint64_t* keys, std::size_t n) noexcept;

// split_avx2 of quicksort_avx2.h eight values at a time: a vector is written
// only while sixteen places or more lie free (and it holds no zero, NaN or
// infinity); returns a multiple of eight.
std::size_t split_avx512(const double* in, std::size_t m, double pivot, double* out, std::size_t& left,
                         std::size_t& right) noexcept;

}  // namespace th::sort
