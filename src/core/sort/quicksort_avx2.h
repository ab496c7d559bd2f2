// Sorts on AVX2 vectors of four keys, for the vector sort: doubles that
// are finite and other than zero (unsigned 64-bit keys sort as the doubles
// they map to). Such doubles that compare equal have the same bits, so the
// result is one fixed sequence whichever pivots or network produce it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::sort {

// Ascending, in place; only called on a vector path (kernels.h).
void sort_avx2(double* values, std::size_t n) noexcept;
void select_avx2(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept;

// Doubles back into the unsigned keys whose values they are
// (core/sort/keys.h): the end of a key sort that sorted its keys as
// doubles. Only called on a vector path: the loop is compiled for
// it.
void doubles_to_keys(std::uint64_t* keys, std::size_t n) noexcept;

// Where F64Sort (f64_sort.h) puts the doubles it takes: the finite
// numbers other than zero from numbers[left] on, or, split around a pivot,
// those not above it from there and the others back from numbers[right]
// down; the NaNs at aside[asides] on, in input order, and the zeros' signs
// from bit `zeros` of signs on (bit i of word i / 64 is the sign of zero
// i), or, without signs or taking no numbers, the zeros and the NaNs
// together at aside[asides] on, with a count of the NaNs among them; the
// infinities counted alone. Each count moves past what was written.
struct Intake {
    double* numbers;
    std::size_t left, right;
    double* aside;
    std::size_t asides, nans;
    std::size_t below, above;  // -inf, +inf
    std::uint64_t* signs;
    std::size_t zeros;
};

// The word of `signs` that the next zero's sign goes into, `zeros` signs
// having been taken: the signs it holds, its bits past them clear (words
// are stored whole, so those bits may hold anything).
inline std::uint64_t open_sign_word(const std::uint64_t* signs, std::size_t zeros) noexcept {
    return zeros % 64 == 0 ? 0 : signs[zeros / 64] & ((std::uint64_t{1} << zeros % 64) - 1);
}

// How the numbers are taken: split around a pivot, all from the front, or
// none (the take stops at the first vector that holds one).
enum class TakeNumbers { kSplit, kWhole, kNone };

// The values of aside[0, n), zeros and NaNs, written on from `zeros` and
// from `nans` in input order, four at a time; nothing is written past
// either.
void place_aside_avx2(const double* aside, std::size_t n, double* zeros, double* nans) noexcept;

// The zeros whose signs are bits [0, n) of signs (Intake), to out[0, n)
// in order, four at a time; nothing is written past them.
void write_zeros_avx2(const std::uint64_t* signs, std::size_t n, double* out) noexcept;

// Whether values[0, n) (numbers other than NaN) are a run: 2 when all are
// equal, 1 ascending, -1 descending, 0 neither.
int run_avx2(const double* values, std::size_t n) noexcept;

// Doubles from in[0, m) into `to`, four at a time: split around the pivot
// while eight places or more lie free between left and right, or whole
// while four do. Each vector's stores write whole vectors: aside must have
// room for m + 4 more, signs (when not null) for the words of to.zeros +
// m bits, and taking them whole, in must lie in to.numbers at left or
// after, so that the stores fall on what was read. Returns how many values
// were taken, a multiple of four. `mixed`: the input has vectors of
// numbers alone too seldom to take them apart from the others (the
// numbers are then taken, not none).
std::size_t take_avx2(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed,
                      Intake& to) noexcept;

// The split of a small pool's sort into a part per thread, four elements
// at a time. An element's part is how many of the splitters lie below it:
// one or two splitters, ascending; doubles compare by the f64 ordering
// (splitters other than NaN), keys as unsigned integers.
// count_parts_avx2 adds the elements of in[0, m) to count[part], and
// scatter_parts_avx2 writes each to out[at[part]++], in input order within
// a part. Whole vectors go out, their spare lanes overwritten by the next
// store, while four places or more are left before end[part]; nothing is
// written at or past it.
void count_parts_avx2(const double* in, std::size_t m, const double* splitters, std::size_t count,
                      std::size_t* part_counts) noexcept;
void count_parts_avx2(const std::uint64_t* in, std::size_t m, const std::uint64_t* splitters, std::size_t count,
                      std::size_t* part_counts) noexcept;
void scatter_parts_avx2(const double* in, std::size_t m, const double* splitters, std::size_t count, double* out,
                        std::size_t* at, const std::size_t* end) noexcept;
void scatter_parts_avx2(const std::uint64_t* in, std::size_t m, const std::uint64_t* splitters, std::size_t count,
                        std::uint64_t* out, std::size_t* at, const std::size_t* end) noexcept;

}  // namespace th::sort
