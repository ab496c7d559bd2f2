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

// The double network takes one instruction per minimum where the integer
// one takes three, so unsigned keys sort as doubles when they can: as the
// doubles whose number keys they are (core/ordering.h), a map that keeps
// the order. keys_to_doubles turns them in place and returns whether every
// double is finite and other than zero, as the double sort needs (the
// keys of the zeros, the NaNs and the infinities are few, so nearly every
// input can); doubles_to_keys turns them back.
bool keys_to_doubles(std::uint64_t* keys, std::size_t n) noexcept;
void doubles_to_keys(std::uint64_t* keys, std::size_t n) noexcept;

}  // namespace th::radix
