// Sorts on AVX2 vectors of four keys, for the vector sort: doubles that
// are finite and other than zero, or unsigned 64-bit keys. In both, keys
// that compare equal have the same bits, so the result is one fixed
// sequence whichever pivots or network produce it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::radix {

// Ascending, in place; only called when cpu::kHasAvx2 holds.
void sort_avx2(double* values, std::size_t n) noexcept;
void sort_avx2(std::uint64_t* keys, std::size_t n) noexcept;

}  // namespace th::radix
