// argpartition's two layouts of a lane, which its quickselect
// (argpartition_kernels.cpp) and its selection in linear time
// (robust_select_kernels.cpp) both step through: the pairs (`PairLane`:
// each value beside its flat position, `lomuto::Pairs`) and the positions
// alone (`PositionLane`: each value read from the array where a step needs
// it). Either layout makes the same steps and leaves the same arrangement
// of positions.
//
// The words of these files:
// - pass: one Lomuto partition of a range [low, high) around a pivot, one
//   step per place: a step moves its pair to the front when it goes before
//   the pivot. The front is the pairs taken so far; its end is where the
//   pass leaves the pivot.
// - k: the position asked for, whose pair the selection places.
// - floor (`lowest`): a value no pair of the range is below, known from an
//   earlier pass or an earlier k.
// - a skipped step: a step whose pivot is not above the floor, so that its
//   pass would find nothing before the pivot; it only moves the pivot.
// - a thin pass: one that takes very little of its range off it, the sign
//   of a pattern that defeats the middle pivot.
// - the literal quickselect: the middle pair as each pivot, the arrangement
//   argpartition's result is; the selection in linear time takes over from
//   it where its passes degrade.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/sort/keys.h"
#include "sorting/lomuto_kernels.h"

namespace th::sorting::argpartition {

using lomuto::Pairs;
using lomuto::vector_kernels;
using lomuto::VectorKernels;

// The vector passes step through a range in blocks of this many places,
// the ones over pairs, over positions alone and over gathered values alike.
constexpr std::size_t kBlock = 2048;

// One pass of the Lomuto partition over [low, high) around `pivot`: the
// pairs before it move to the front in their order, each swapped with the
// pair at the front's end. Branch-free, since on unordered lanes the test is
// a coin toss: every step stores the pair and the front's end, each where
// it goes or back where it was, the addresses chosen by masks (a compiler
// turns a choice between two values into a branch). The front's end stays
// in registers, and its successor is read before the stores, so that no
// step waits for the previous step's stores.
template <bool kNanPivot, typename Fill>
std::size_t lomuto_pass(const Pairs& p, std::size_t low, std::size_t high, double pivot, Fill&& fill) noexcept {
    using Bits = std::uint64_t;
    double* const value = p.value;
    double* const position = p.position;
    std::size_t s = low;
    // The pass runs in blocks, each filled (when the lane is read as it
    // goes) up to one pair past its end, which a step may read.
    fill(low, low + 1);
    if (const VectorKernels* wide = vector_kernels()) {
        const auto steps = wide->steps;
        for (std::size_t block = low; block < high; block += kBlock) {
            const std::size_t end = std::min(block + kBlock, high);
            fill(block + 1, end + 1);
            s = steps(p, low, s, block, end, pivot, kNanPivot, nullptr, 0.0);
        }
        return s;
    }
    Bits front_value = std::bit_cast<Bits>(value[low]);
    Bits front_position = std::bit_cast<Bits>(position[low]);
    for (std::size_t block = low; block < high; block += kBlock) {
        const std::size_t end = std::min(block + kBlock, high);
        fill(block + 1, end + 1);
        for (std::size_t m = block; m < end; ++m) {
            const double x = value[m];
            const double at = position[m];
            // The front's next pair, should this one join the front: the
            // pair after its end, unless that is this very place, which
            // receives the end. (s + 1 <= high: the pivot's place is readable.)
            const Bits next_is_here = 0 - Bits{s + 1 == m};
            Bits next_value = std::bit_cast<Bits>(value[s + 1]);
            Bits next_position = std::bit_cast<Bits>(position[s + 1]);
            next_value ^= (next_value ^ front_value) & next_is_here;
            next_position ^= (next_position ^ front_position) & next_is_here;
            // Only numbers come before a NaN pivot; nothing comes before a NaN.
            const bool before = lomuto::before_pivot(x, pivot, kNanPivot);
            const Bits take = 0 - Bits{before};
            const std::size_t swap = (s ^ m) & take;
            const std::size_t to_x = m ^ swap, to_front = s ^ swap;
            value[to_front] = std::bit_cast<double>(front_value);
            position[to_front] = std::bit_cast<double>(front_position);
            value[to_x] = x;
            position[to_x] = at;
            front_value ^= (front_value ^ next_value) & take;
            front_position ^= (front_position ^ next_position) & take;
            s += before;
        }
    }
    return s;
}

// A lane's positions alone, each value read from the array at its flat
// position where a step needs it (no copy of the values held).
struct PositionLane {
    static constexpr bool kPairs = false;
    double* position;
    const double* values;

    double value(std::size_t i) const noexcept { return values[static_cast<std::size_t>(position[i])]; }
    void swap(std::size_t i, std::size_t j) const noexcept { std::swap(position[i], position[j]); }
    // The steps of a Lomuto pass over [low, high), as over pairs: the
    // front's end. (Defined in argpartition_kernels.cpp, beside the steps
    // over the positions that make most of these passes: a call per pass
    // costs nothing, and the loops that call it stay small.)
    std::size_t pass(std::size_t low, std::size_t high, double pivot) const noexcept;

    // The values of the places [from, from + count) into `out`.
    void read(std::size_t from, std::size_t count, double* out) const noexcept {
        if (const VectorKernels* wide = vector_kernels()) {
            wide->read_values(values, position + from, out, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) out[i] = value(from + i);
    }
};

// The pairs as robust_select's passes take them: the values beside the
// positions (PositionLane: the positions alone, the values gathered).
struct PairLane {
    static constexpr bool kPairs = true;
    Pairs p;

    double value(std::size_t i) const noexcept { return p.value[i]; }
    void swap(std::size_t i, std::size_t j) const noexcept { p.swap(i, j); }
    // The steps of a Lomuto pass over [low, high): the front's end.
    std::size_t pass(std::size_t low, std::size_t high, double pivot) const noexcept {
        const auto read = [](std::size_t, std::size_t) {};
        return std::isnan(pivot) ? lomuto_pass<true>(p, low, high, pivot, read)
                                 : lomuto_pass<false>(p, low, high, pivot, read);
    }
};

}  // namespace th::sorting::argpartition
