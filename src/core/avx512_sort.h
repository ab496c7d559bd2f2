// The quicksort of avx2_sort.h on AVX-512 vectors of eight keys: doubles
// that are finite and other than zero, or unsigned 64-bit keys. Keys that
// compare equal have the same bits, so it gives the AVX2 sort's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::radix {

// Ascending, in place; only called when cpu::kHasAvx512 holds.
void sort_avx512(double* values, std::size_t n) noexcept;
void sort_avx512_integers(std::uint64_t* keys, std::size_t n) noexcept;

}  // namespace th::radix
