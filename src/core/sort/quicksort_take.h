// The take of the one-thread sort of doubles (F64Sort): input read a
// vector at a time into the numbers, split around a pivot or not, and the
// zeros and NaNs set aside; and the zeros and NaNs written back. Over the
// vector kind S of quicksort.h, whose partition's placing of a vector it
// shares; included, with it, under the including file's instruction set,
// as quicksort.h says.
//
// Beside what quicksort.h lists, S provides for take_doubles the lanes of
// a double vector as a mask: number_lanes(v) (finite and other than zero),
// zero_or_nan_lanes(v) and nan_lanes(v); lanes_first(v, mask): the lanes
// whose bit is set first, in order; sign_bits(v, mask): the sign bits of
// the lanes whose bit is set, packed from bit 0 in lane order; optionally
// apart(v, low, high), for disjoint masks: the lanes of low first and
// those of high last, each in order; and for write_zeros, zeros_of(bits):
// +0.0 in the lanes whose bit is clear, -0.0 in the others.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "core/sort/quicksort.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/read_ahead.h"

namespace th::sort::quicksort {
namespace {

// Doubles from in[0, m) into `to` a vector at a time (Intake in
// quicksort_avx2.h), while the free space between to.left and to.right
// holds two vectors (split) or one: their two stores then cannot meet; or,
// taking no numbers, up to the first vector that holds one. Returns how
// many were taken, a whole number of vectors. A vector of numbers alone,
// nearly every one, is placed whole; the others are cut by masks, each
// part stored whole where its lanes go, the lanes past them written over
// by the next store.
//
// Taking numbers with kZeroBits, a zero keeps its sign alone, one bit of
// to.signs: +0.0 and -0.0 tie, so the zeros' part of a stable sort's
// result is the zeros in input order, which their signs give back. Large
// input mostly zeros then writes, and reads back, one bit a zero instead
// of eight bytes (the bytes would be a fifth of a 10^7-value sort of zeros
// among normals). Otherwise the zeros are set aside whole, with the
// NaNs: in cache, the bits cost more than the copy they save.
//
// kMixed: for input where vectors of numbers alone are not the rule, every
// vector is cut by masks, without the branch between the two ways, which
// such input would mispredict half the time.
template <class S, TakeNumbers kHow, bool kMixed, bool kZeroBits>
[[gnu::always_inline]] inline std::size_t take_doubles(const double* in, std::size_t m, double pivot, Intake& to) {
    constexpr unsigned kAll = (1u << S::kLanes) - 1;
    constexpr bool kSplit = kHow == TakeNumbers::kSplit;
    constexpr bool kSigns = kHow != TakeNumbers::kNone && kZeroBits;
    constexpr std::size_t kRoom = kSplit ? 2 * S::kLanes : S::kLanes;
    const typename S::Vec p = S::broadcast(pivot);
    double* const numbers = to.numbers;
    double* const aside = to.aside;
    std::size_t left = to.left, right = to.right, asides = to.asides;
    // The word of to.signs that the next zero goes into, in a register:
    // its bits below the zeros taken hold their signs, the others none.
    std::uint64_t* const signs = to.signs;
    std::size_t zeros = to.zeros;
    std::uint64_t word = 0;
    if constexpr (kSigns) word = open_sign_word(signs, zeros);
    const typename S::Vec minus_infinity = S::broadcast(-S::kPad);
    typename S::Vec minus_infinities = S::broadcast(0.0);
    std::size_t i = 0;
    for (; i + S::kLanes <= m && right - left >= kRoom; i += S::kLanes) {
        read_ahead(in + i);  // the cut of a mixed vector left its loads waiting
        const typename S::Vec v = S::load(in + i);
        const unsigned number = S::number_lanes(v);
        if constexpr (kHow == TakeNumbers::kNone)
            if (number != 0) break;
        if (!kMixed && number == kAll) {
            if constexpr (kSplit) {
                place<S, false>(numbers, v, p, left, right);
            } else {
                S::store(numbers + left, v);
                left += S::kLanes;
            }
            continue;
        }
        // The -inf are counted in the lanes of a vector, and the +inf and
        // the NaNs once at the end: per vector, masks and their counts cost
        // more than the rest of the cut.
        const unsigned zero_or_nan = S::zero_or_nan_lanes(v);
        minus_infinities = S::count_equal(minus_infinities, v, minus_infinity);
        if constexpr (kSigns) {
            const unsigned nan = S::nan_lanes(v);
            const unsigned zero = zero_or_nan & ~nan;
            S::store(aside + asides, S::lanes_first(v, nan));
            asides += static_cast<std::size_t>(std::popcount(nan));
            // Whether a vector holds a zero is mostly the same answer for
            // a whole input, unlike which vector fills a word: the word is
            // stored whole at every step, and one that fills up leaves the
            // bits past its end to the next without a branch.
            if (zero != 0) {
                const std::uint64_t bits = S::sign_bits(v, zero);
                const std::size_t count = static_cast<std::size_t>(std::popcount(zero));
                const std::size_t shift = zeros % 64;
                word |= bits << shift;
                signs[zeros / 64] = word;
                const std::uint64_t spill = (bits >> 1) >> (63 - shift);  // none unless it fills up
                const std::uint64_t keep = ((shift + count) >> 6) - 1;     // all ones unless it fills up
                word = (word & keep) | spill;
                zeros += count;
            }
        } else {
            S::store(aside + asides, S::lanes_first(v, zero_or_nan));
            asides += static_cast<std::size_t>(std::popcount(zero_or_nan));
        }
        if constexpr (kSplit) {
            const unsigned high = S::template right_mask<false>(v, p) & number;
            const unsigned low = number & ~high;
            if constexpr (requires { S::apart(v, low, high); }) {
                // One arrangement serves both ends.
                const typename S::Vec both = S::apart(v, low, high);
                S::store(numbers + right - S::kLanes, both);
                S::store(numbers + left, both);
            } else {
                S::store(numbers + right - S::kLanes, S::clear_lanes_first(v, high));
                S::store(numbers + left, S::lanes_first(v, low));
            }
            right -= static_cast<std::size_t>(std::popcount(high));
            left += static_cast<std::size_t>(std::popcount(low));
        } else if constexpr (kHow == TakeNumbers::kWhole) {
            S::store(numbers + left, S::lanes_first(v, number));
            left += static_cast<std::size_t>(std::popcount(number));
        }
    }
    std::size_t nans = asides - to.asides;
    if constexpr (kSigns) {
        signs[zeros / 64] = word;
    } else {
        // The NaNs among the values set aside, a vector at a time: a loop
        // of one value a step takes one in ten of a take's time on input
        // mostly zeros.
        std::size_t j = to.asides;
        nans = 0;
        for (; j + S::kLanes <= asides; j += S::kLanes)
            nans += static_cast<std::size_t>(std::popcount(S::nan_lanes(S::load(aside + j))));
        for (; j < asides; ++j) nans += aside[j] != aside[j];
    }
    const std::size_t below = S::lanes_total(minus_infinities);
    const std::size_t kept = (left - to.left) + (to.right - right);
    const std::size_t new_zeros = kSigns ? zeros - to.zeros : 0;
    to.above += i - kept - (asides - to.asides) - new_zeros - below;
    to.below += below;
    to.nans += nans;
    to.left = left;
    to.right = right;
    to.asides = asides;
    if constexpr (kSigns) to.zeros = zeros;
    return i;
}

// The zeros and the NaNs of aside[0, n), in input order, written on from
// `zeros` and from `nans`: a vector at a time, each kind's lanes stored
// alone, so that nothing is written past either.
template <class S>
void place_aside(const double* aside, std::size_t n, double* zeros, double* nans) {
    constexpr unsigned kAll = (1u << S::kLanes) - 1;
    std::size_t i = 0;
    for (; i + S::kLanes <= n; i += S::kLanes) {
        const typename S::Vec v = S::load(aside + i);
        const unsigned nan = S::nan_lanes(v);
        const std::size_t nan_count = static_cast<std::size_t>(std::popcount(nan));
        S::store_first(zeros, S::kLanes - nan_count, S::lanes_first(v, kAll & ~nan));
        S::store_first(nans, nan_count, S::lanes_first(v, nan));
        zeros += S::kLanes - nan_count;
        nans += nan_count;
    }
    for (; i < n; ++i) {
        const bool nan = aside[i] != aside[i];
        *(nan ? nans++ : zeros++) = aside[i];
    }
}

// The zeros whose signs are bits [0, n) of signs (take_doubles), to
// out[0, n) in order, a vector at a time. The stores start at a vector's
// alignment: stores across two cache lines took four times as long.
template <class S>
void write_zeros(const std::uint64_t* signs, std::size_t n, double* out) {
    constexpr std::size_t kVectorBytes = S::kLanes * sizeof(double);
    // Up to kLanes bits from bit i on, those past the word's end from the
    // next, when it holds any of [0, n).
    auto bits_at = [signs, n](std::size_t i) {
        const std::uint64_t low = signs[i / 64] >> i % 64;
        const bool next = i % 64 + S::kLanes > 64 && i - i % 64 + 64 < n;
        return next ? low | (signs[i / 64 + 1] << (64 - i % 64)) : low;
    };
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(out) % kVectorBytes / sizeof(double);
    std::size_t i = misaligned == 0 ? 0 : std::min(n, S::kLanes - misaligned);
    if (i != 0) S::store_first(out, i, S::zeros_of(bits_at(0)));
    for (; i + S::kLanes <= n; i += S::kLanes) S::store(out + i, S::zeros_of(bits_at(i)));
    if (i < n) S::store_first(out + i, n - i, S::zeros_of(bits_at(i)));
}

// take_doubles with its ways chosen at run time.
template <class S, bool kZeroBits>
std::size_t take_numbers(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed, Intake& to) {
    if (how == TakeNumbers::kSplit)
        return mixed ? take_doubles<S, TakeNumbers::kSplit, true, kZeroBits>(in, m, pivot, to)
                     : take_doubles<S, TakeNumbers::kSplit, false, kZeroBits>(in, m, pivot, to);
    return mixed ? take_doubles<S, TakeNumbers::kWhole, true, kZeroBits>(in, m, pivot, to)
                 : take_doubles<S, TakeNumbers::kWhole, false, kZeroBits>(in, m, pivot, to);
}

template <class S>
std::size_t take(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed, Intake& to) {
    if (how == TakeNumbers::kNone) return take_doubles<S, TakeNumbers::kNone, false, false>(in, m, pivot, to);
    return to.signs != nullptr ? take_numbers<S, true>(in, m, pivot, how, mixed, to)
                               : take_numbers<S, false>(in, m, pivot, how, mixed, to);
}

}  // namespace
}  // namespace th::sort::quicksort
