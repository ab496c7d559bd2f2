// Keys other than a few chosen ones, picked out of a block a vector at a
// time: an input whose elements are mostly a few repeated keys (the zeros
// among other numbers) sorts the rest alone, and finding the rest this way
// compares each key with the few in its lanes instead of looking each one
// up in a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace th::sort {

// At most this many keys are set apart by compares.
inline constexpr std::size_t kApartKeys = 8;

// The keys of keys[0, m) equal to none of few[0, count), count <=
// kApartKeys, to out in input order; returns how many. Whole vectors may
// be stored past the last one written, never at or past out + m.
std::size_t keys_other_than(const std::uint64_t* keys, std::size_t m, const std::uint64_t* few, std::size_t count,
                            std::uint64_t* out) noexcept;

}  // namespace th::sort
