// Vector sorts (unstable, in place) of keys whose equal members are the
// same bits, so their result is one fixed sequence whichever instruction
// set, algorithm or pivots produce it. A stable order of (key, position)
// pairs is such a sequence too: the positions make every pair distinct.
//
// The instruction set is chosen once per process from what the processor
// offers, capped by TELO_HUB_CPU like every vector path of the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sort/key_sort.h"

namespace th::sort {

// A key and the input position it came from, the element of argsorts. The
// layout is that of a 128-bit integer whose high half is the key, so the
// pairs sort as such integers: by key, then by position.
struct alignas(16) Keyed {
    std::uint64_t pos;
    std::uint64_t key;

    Keyed() = default;
    constexpr Keyed(std::uint64_t key_, std::uint64_t pos_) noexcept : pos(pos_), key(key_) {}
};

// Ascending. Doubles: each is finite and other than zero. Keys take a
// KeySort, whose room for keys set aside may run out (std::bad_alloc).
void vector_sort(std::uint64_t* keys, std::size_t n);
void vector_sort(double* values, std::size_t n) noexcept;
void vector_sort(Keyed* pairs, std::size_t n) noexcept;

// Each position at[0, count) of values[0, n) (ascending, each below n)
// receives the value an ascending sort would put there, with none greater
// before it and none smaller after; the values are numbers, no NaN, and
// zeros of one sign. The other places hold the values in an order that
// the pivots, drawn at random, decide.
void vector_select(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept;

// Whether values[0, n) are in the f64 ordering (NaN last) already: a
// vector at a time, leaving at the first that falls.
bool doubles_in_order(const double* values, std::size_t n) noexcept;

namespace detail {

// The keys in ascending order by the library, for machines without AVX2.
void library_sort(std::uint64_t* keys, std::size_t n);

}  // namespace detail

}  // namespace th::sort
