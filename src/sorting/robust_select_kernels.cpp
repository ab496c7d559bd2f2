// argpartition's selection in linear time (robust_select_kernels.h): a
// sample's bracket, three-way splits around the median of nine, and the
// median of medians once those cost too much.
#include "sorting/robust_select_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/sort/keys.h"

namespace th::sorting::argpartition {
namespace {

void insertion_sort(const Pairs& p, std::size_t low, std::size_t end) noexcept {
    for (std::size_t i = low + 1; i < end; ++i) {
        const double x = p.value[i], at = p.position[i];
        std::size_t j = i;
        for (; j > low && nan_last_less(x, p.value[j - 1]); --j) {
            p.value[j] = p.value[j - 1];
            p.position[j] = p.position[j - 1];
        }
        p.value[j] = x;
        p.position[j] = at;
    }
}

double median_of_three(double a, double b, double c) noexcept {
    if (nan_last_less(b, a)) std::swap(a, b);
    if (nan_last_less(c, b)) std::swap(b, c);
    if (nan_last_less(b, a)) std::swap(a, b);
    return b;
}

// A pivot that leaves at least 3/10 of [low, end) on each side: the median
// of the medians of groups of five, which collect at the range's front.
double median_of_medians(const Pairs& p, std::size_t low, std::size_t end) noexcept {
    std::size_t groups = 0;
    for (std::size_t g = low; g + 5 <= end; g += 5, ++groups) {
        insertion_sort(p, g, g + 5);
        p.swap(low + groups, g + 2);
    }
    const std::size_t middle = low + groups / 2;
    robust_select(p, low, low + groups, middle);
    return p.value[middle];
}

// The pairs of [low, end) before `pivot` (for a NaN pivot, every number)
// moved to the front by a Lomuto pass; returns the front's end.
template <class Lane>
std::size_t move_before(const Lane& lane, std::size_t low, std::size_t end, double pivot) noexcept {
    // The pass takes [low, last) and reads the pair at `last`, then a step
    // of its own takes that pair.
    const std::size_t last = end - 1;
    std::size_t s = lane.pass(low, last, pivot);
    if (lomuto::before_pivot(lane.value(last), pivot, std::isnan(pivot))) lane.swap(s++, last);
    return s;
}

// The pairs of [from, to) not above `top` moved to the front; returns the
// front's end.
template <class Lane>
std::size_t move_not_above(const Lane& lane, std::size_t from, std::size_t to, double top) noexcept {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (std::isnan(top)) return to;
    return move_before(lane, from, to,
                       top == kInf ? std::numeric_limits<double>::quiet_NaN() : std::nextafter(top, kInf));
}

// Narrows [low, end) to the pairs between two values of a spread sample
// that lie a few standard deviations of the sample's rank below and above
// k's share of it: one pass over the range and one over k's side of what it
// leaves, where the median-of-nine splits take several passes.
// When the sample misjudges, the range is still narrowed to k's side of a
// pass. `work` counts the pairs passed. True when k has its pair (the two
// values tie, so every pair left ties with it).
// (Not inlined: the sample would sit in every frame of robust_select's
// recursion.)
template <class Lane>
[[gnu::noinline]] bool bracket(const Lane& lane, std::size_t& low, std::size_t& end, std::size_t k,
                               std::size_t& work) noexcept {
    constexpr std::size_t kSample = 4096;
    constexpr std::size_t kMargin = 128;  // four standard deviations of the sample's rank, or more
    const std::size_t step = (end - low) / kSample;
    double sample[kSample];
    for (std::size_t i = 0; i < kSample; ++i) sample[i] = lane.value(low + step / 2 + i * step);
    const std::size_t rank = std::min((k - low) / step, kSample - 1);
    const std::size_t upper = std::min(rank + kMargin, kSample - 1);
    const std::size_t lower = rank > kMargin ? rank - kMargin : 0;
    const auto before = [](double x, double y) { return nan_last_less(x, y); };
    std::nth_element(sample, sample + upper, sample + kSample, before);
    std::nth_element(sample, sample + lower, sample + upper, before);
    const double bottom = sample[lower], top = sample[upper];
    // The first pass cuts off k's far side, so that the second passes over
    // the near side alone.
    const bool top_first = k - low < end - k;
    for (int pass = 0; pass < 2; ++pass) {
        work += end - low;
        if ((pass == 0) == top_first) {
            const std::size_t upto = move_not_above(lane, low, end, top);
            if (k >= upto) {
                low = upto;
                return false;
            }
            end = upto;
        } else {
            const std::size_t from = move_before(lane, low, end, bottom);
            if (k < from) {
                end = from;
                return false;
            }
            low = from;
        }
    }
    return !nan_last_less(bottom, top);
}

// Selection in linear time whatever the values: on a long range first the
// bracket of a sample (while it halves the range at least), then three-way
// splits, so a block of equal values leaves the range at once, around the
// median of nine spread values; once the passes have cost a few times the
// range, around the median of medians instead. A split is two Lomuto
// passes: those before the pivot to the front, then, when k lies past them,
// those equal to it to the front of the rest (a NaN pivot's rest is all NaN).
// These are its steps while the range is longer than `most`; over the
// positions alone they stop, too, where the median of medians is next (its
// groups are sorted as pairs). True when k has its pair.
template <class Lane>
bool robust_steps(const Lane& lane, RobustSelection& at, std::size_t k, std::size_t most) noexcept {
    constexpr std::size_t kBracketed = std::size_t{1} << 16;
    std::size_t& low = at.low;
    std::size_t& end = at.end;
    while (end - low > most) {
        const std::size_t n = end - low;
        if (at.bracketing && n >= kBracketed && at.work <= at.budget) {
            if (bracket(lane, low, end, k, at.work)) return true;
            at.bracketing = end - low <= n / 2;
            continue;
        }
        double pivot;
        if (at.work <= at.budget) {
            const std::size_t step = n / 9;
            const auto value = [&](std::size_t i) { return lane.value(low + step / 2 + i * step); };
            pivot = median_of_three(median_of_three(value(0), value(1), value(2)),
                                    median_of_three(value(3), value(4), value(5)),
                                    median_of_three(value(6), value(7), value(8)));
        } else if constexpr (Lane::kPairs) {
            pivot = median_of_medians(lane.p, low, end);
        } else {
            return false;
        }
        at.work += n;
        const std::size_t less = move_before(lane, low, end, pivot);
        if (k < less) {
            end = less;
            continue;
        }
        if (!std::isnan(pivot)) at.work += end - less;
        const std::size_t greater = move_not_above(lane, less, end, pivot);
        if (k < greater) return true;
        low = greater;
    }
    return false;
}

}  // namespace

// robust_select from where `at` stands, over pairs.
void robust_select_from(const Pairs& p, RobustSelection at, std::size_t k) noexcept {
    constexpr std::size_t kShort = 16;
    if (!robust_steps(PairLane{p}, at, k, kShort)) insertion_sort(p, at.low, at.end);
}

void robust_select(const Pairs& p, std::size_t low, std::size_t end, std::size_t k) noexcept {
    robust_select_from(p, RobustSelection(low, end), k);
}

bool robust_steps_of_positions(const PositionLane& lane, RobustSelection& at, std::size_t k,
                               std::size_t most) noexcept {
    return robust_steps(lane, at, k, most);
}

}  // namespace th::sorting::argpartition
