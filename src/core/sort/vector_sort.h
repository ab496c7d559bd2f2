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

// Ascending. Doubles: each is finite and other than zero.
void vector_sort(std::uint64_t* keys, std::size_t n) noexcept;
void vector_sort(double* values, std::size_t n) noexcept;
void vector_sort(Keyed* pairs, std::size_t n) noexcept;

// vector_sort of keys fed a block at a time into their place. On AVX2 the
// keys sort as the doubles they map to while every key taken maps to a
// finite double other than zero (quicksort_avx2.h): each block turns as it is
// taken, while it is in cache; a key of no double turns back what was
// taken, and the keys sort as integers with their top bit flipped, each
// block flipped as it is taken.
class KeySort {
public:
    explicit KeySort(std::uint64_t* keys) noexcept;
    // Takes keys[taken, taken + m), written there since the last call.
    void take(std::size_t m) noexcept;
    // Sorts keys[0, taken).
    void finish() noexcept;
    // Sorts keys[0, taken) in the form they were taken in; returns how many
    // distinct keys they hold. write_distinct then writes each of them
    // once, ascending, to out[0, count): the keys turn back as they are
    // written, so that only the distinct ones pay for it.
    std::size_t sort_distinct() noexcept;
    void write_distinct(std::uint64_t* out) const noexcept;

private:
    enum class Form { kDoubles, kFlipped, kKeys };
    // Sorts the keys in their form.
    void sort_in_form() noexcept;
    // Turns keys[0, count) back from their form.
    void turn_back(std::size_t count) noexcept;

    std::uint64_t* keys_;
    std::size_t taken_ = 0;
    Form form_;
};

}  // namespace th::sort
