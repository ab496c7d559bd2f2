// Argsort's orders of the inputs the run detector (runs.h) finds: one run
// that never falls or never rises, or two such runs one after the other
// (an organ pipe, sorted values appended to sorted ones), whose stable
// orders are written or merged; and input in order but for a few values.
// And the two forms argsort's files share: a value's key and a position's
// bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/sort/keys.h"

namespace th::sort {

// The f64 order's key of values[i].
inline std::uint64_t key_at(const double* values, std::size_t i) noexcept { return nan_last_key(values[i]); }

// The bits of position p as a double, exact below 2^52: p in the low bits
// of 2^52's double is 2^52 + p, less 2^52. (A conversion loops of which
// vectorise on every instruction set, where the integer one does not.)
inline std::uint64_t position_bits(std::uint64_t p) noexcept {
    constexpr double kTwo52 = 4503599627370496.0;
    return std::bit_cast<std::uint64_t>(std::bit_cast<double>(p | std::bit_cast<std::uint64_t>(kTwo52)) - kTwo52);
}

// Writes the stable order of values[0, n) to out, as position_bits, when
// the input is one run or two: true then; false, with out untouched, for
// every other input (most show it in their first block or two).
bool order_of_runs(const double* values, std::size_t n, std::uint64_t* out);

// Writes the stable order of values[0, n) to out, as position_bits, when
// all but a few values (a few swaps in sorted data, records that came
// late) lie in order: true then; false, with out's contents undefined,
// for other input, most of which shows it early in the pass.
bool order_of_nearly_sorted(const double* values, std::size_t n, std::uint64_t* out);

}  // namespace th::sort
