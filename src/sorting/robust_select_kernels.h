// argpartition's selection in linear time whatever the values, which takes
// over a range where the literal quickselect's passes degrade (see
// argpartition_kernels.cpp's quickselect): the steps, over pairs or over
// the positions alone, in robust_select_kernels.cpp.
#pragma once

#include <cstddef>

#include "sorting/argpartition_lanes.h"

namespace th::sorting::argpartition {

// Where robust_select stands between its splits, and its account of them.
struct RobustSelection {
    static constexpr std::size_t kSampledPasses = 4;
    std::size_t low;
    std::size_t end;
    // The pairs the passes around the median of nine may pass before the
    // median of medians takes over.
    std::size_t budget;
    std::size_t work = 0;
    bool bracketing = true;

    RobustSelection(std::size_t from, std::size_t to) : low(from), end(to), budget(kSampledPasses * (to - from)) {}
};

// Places the k-th smallest pair of [low, end) at k, smaller or equal ones
// before it and greater or equal ones after it, in time linear in the
// range's length.
void robust_select(const Pairs& p, std::size_t low, std::size_t end, std::size_t k) noexcept;

// robust_select from where `at` stands, over pairs.
void robust_select_from(const Pairs& p, RobustSelection at, std::size_t k) noexcept;

// robust_select's steps over the positions alone while the range is longer
// than `most` (see robust_steps in robust_select_kernels.cpp): true when k
// has its pair; else `at` tells where the pairs go on from.
bool robust_steps_of_positions(const PositionLane& lane, RobustSelection& at, std::size_t k,
                               std::size_t most) noexcept;

}  // namespace th::sorting::argpartition
