// argpartition: each lane's positions as the quickselect leaves them.
#include "sorting/partition_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/axis.h"
#include "core/cpu_features.h"
#include "core/sort/keys.h"
#include "core/sort/route.h"
#include "core/storage.h"
#include "sorting/argpartition_lanes.h"
#include "sorting/lomuto_kernels.h"
#include "sorting/robust_select_kernels.h"

namespace th::sorting::argpartition {

// lomuto_pass over the positions of [low, high) alone, the values gathered
// as the steps reach them.
std::size_t PositionLane::pass(std::size_t low, std::size_t high, double pivot) const noexcept {
    const bool nan_pivot = std::isnan(pivot);
    std::size_t s = low;
    if (const VectorKernels* wide = vector_kernels()) {
        const Pairs p{nullptr, position};
        for (std::size_t block = low; block < high; block += kBlock)
            s = wide->gathered_steps(p, low, s, block, std::min(block + kBlock, high), pivot, nan_pivot, values,
                                     0.0);
        return s;
    }
    for (std::size_t m = low; m < high; ++m) {
        const double at = position[m], front = position[s];
        const bool before = lomuto::before_pivot(values[static_cast<std::size_t>(at)], pivot, nan_pivot);
        position[m] = before ? front : at;
        position[s] = before ? at : front;
        s += before;
    }
    return s;
}

}  // namespace th::sorting::argpartition

namespace th::sorting {
namespace {

using argpartition::kBlock;
using argpartition::lomuto_pass;
using argpartition::PositionLane;
using argpartition::robust_select;
using argpartition::robust_select_from;
using argpartition::robust_steps_of_positions;
using argpartition::RobustSelection;
using lomuto::keys_to_pairs;
using lomuto::KeyedLane;
using lomuto::KeyReading;
using lomuto::Pairs;
using lomuto::SkipRun;
using lomuto::vector_kernels;
using lomuto::VectorKernels;

// The pairs of a lane along another axis than the last read from the array
// into place as the first pass reaches them (while they are in cache), with
// the first pivot's swap of the middle pair and the last one made as they
// are read.
struct LaneSource {
    const double* values;
    std::size_t start;
    std::size_t inner;
    std::size_t swapped_a;
    std::size_t swapped_b;

    void operator()(const Pairs& p, std::size_t from, std::size_t to) const noexcept {
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t at = start + i * inner;
            p.value[i] = values[at];
            p.position[i] = static_cast<double>(at);
        }
        const auto put = [&](std::size_t place, std::size_t source) {
            if (place < from || place >= to) return;
            const std::size_t at = start + source * inner;
            p.value[place] = values[at];
            p.position[place] = static_cast<double>(at);
        };
        put(swapped_a, swapped_b);
        put(swapped_b, swapped_a);
    }
};

// The steps of the quickselect below whose pivot is not above `lowest`,
// which no pair of [low, high] is below, and which so only move the pivot
// to the front and take it from the range; the pivot of the first step is
// already at `high`. The pair at `high` stays in registers between steps.
// True when k has its pair; else the range is left with a pivot above
// `lowest` at `high`, for a pass.
bool skip_steps(const Pairs& p, std::size_t& low, std::size_t high, std::size_t k, double lowest) noexcept {
    double top_value = p.value[high], top_position = p.position[high];
    // The middle place holds its pair for two steps running, so the pair
    // owed to it stays in registers (`held`) until the middle moves on:
    // half the stores there, and no load of a pair just stored.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::size_t held = kNone;
    double held_value = 0.0, held_position = 0.0;
    const VectorKernels* const wide = vector_kernels();
    const auto settle = [&] {
        if (held == kNone) return;
        p.value[held] = held_value;
        p.position[held] = held_position;
    };
    for (;;) {
        // A pair of steps sharing the middle place starts here (see
        // skip_runs): the middle moves on after the next step.
        if (wide && ((low + 1 + high) & 1) == 0 && low + wide->skip_span <= k &&
            low + wide->skip_span <= (low + 1 + high) / 2) {
            settle();
            held = kNone;
            const SkipRun run = wide->skip_runs(p, low, high, k, lowest, top_value, top_position);
            low = run.low;
            top_value = run.top_value;
            top_position = run.top_position;
        }
        // Swap the front and `high`: the pivot lands at low, its place.
        double front_value, front_position;
        if (low == held) {
            front_value = held_value;
            front_position = held_position;
            held = kNone;
        } else {
            front_value = p.value[low];
            front_position = p.position[low];
        }
        p.value[low] = top_value;
        p.position[low] = top_position;
        top_value = front_value;
        top_position = front_position;
        if (low == k) break;
        if (++low == high) break;
        // The next step's pivot: the middle pair, swapped with `high`.
        const std::size_t mid = (low + high) / 2;
        double mid_value, mid_position;
        if (mid == held) {
            mid_value = held_value;
            mid_position = held_position;
        } else {
            settle();
            mid_value = p.value[mid];
            mid_position = p.position[mid];
        }
        held = mid;
        held_value = top_value;
        held_position = top_position;
        top_value = mid_value;
        top_position = mid_position;
        if (nan_last_less(lowest, top_value)) {
            settle();
            p.value[high] = top_value;
            p.position[high] = top_position;
            return false;
        }
    }
    settle();
    p.value[high] = top_value;
    p.position[high] = top_position;
    return true;
}

// A random lane costs the quickselect about 2 to 3.5 passes over it.
constexpr std::size_t kLiteralPasses = 8;
constexpr std::size_t kLiteralSlack = 256;
// A pass is thin when it takes less than 1/kThinShare of a range of at
// least kThinShare pairs off it. Two of them running end the literal
// quickselect once the thin passes running have passed 1/kThinStreak of
// the part's pairs: a pattern that defeats the middle pivot (organ pipes,
// saw teeth) does so from the part's first passes, each over nearly all
// of it, while thin passes over a short range cost little and mostly end
// by themselves (input in order with a thirty-second of it moved to its
// end: a few thin passes over ranges of a thirty-second, in about 2.2
// passes in all, where the quickselect keeps its literal arrangement).
constexpr std::size_t kThinShare = 512;
constexpr std::size_t kThinStreak = 2;

// Where a quickselect of the part [first, length) stands between two
// passes, and its account of them.
struct Selection {
    std::size_t low;
    std::size_t high;
    std::size_t budget;       // the pairs its literal passes may pass
    std::size_t streak_limit;  // the pairs thin passes running may pass
    std::size_t work = 0;
    bool has_floor = false;
    double lowest = 0.0;
    int thin_passes = 0;
    std::size_t thin_work = 0;  // the pairs the thin passes running passed
    bool pivot_in_place = false;

    Selection(std::size_t first, std::size_t length)
        : low(first),
          high(length - 1),
          budget(kLiteralPasses * (length - first) + kLiteralSlack),
          streak_limit((length - first) / kThinStreak) {}

    // A step that moved only its pivot ends a run of thin passes.
    void end_streak() noexcept {
        thin_passes = 0;
        thin_work = 0;
    }

    // Whether a pass that leaves its pivot at s, not k, is thin.
    bool thin(std::size_t s, std::size_t k) const noexcept {
        const std::size_t range = high - low + 1;
        const std::size_t taken = s < k ? s - low + 1 : high - s + 1;
        return range >= kThinShare && taken * kThinShare < range;
    }

    // After a pass that left its pivot (of value `pivot`) at s, not k: the
    // range narrowed to k's side.
    void narrow(std::size_t s, std::size_t k, double pivot) noexcept {
        if (thin(s, k)) {
            ++thin_passes;
            thin_work += high - low;
        } else {
            end_streak();
        }
        if (s < k) {
            low = s + 1;
            has_floor = true;
            lowest = pivot;
        } else {
            high = s - 1;
        }
    }
};

// Whether the next pass, were it thin, would take the thin passes running
// past the streak's limit (then thin_ahead counts).
bool streak_may_end(const Selection& at) noexcept {
    return at.thin_passes > 0 && at.high - at.low + 1 >= kThinShare &&
           at.thin_work + (at.high - at.low) >= at.streak_limit;
}

// Whether the pass around `pivot` (at `high`) would be thin, and not leave
// its pivot at k, which the values alone tell, and the thin passes running
// with it would pass the streak's limit.
bool thin_ahead(const Pairs& p, const Selection& at, std::size_t k, double pivot) noexcept {
    if (!streak_may_end(at)) return false;
    const std::size_t s = at.low + lomuto::count_before(p.value + at.low, at.high - at.low, pivot);
    return s != k && at.thin(s, k);
}

// Places the k-th smallest pair of the lane's part [first, length) at k,
// smaller or equal ones before it and greater or equal ones after it, by the
// quickselect whose pivot is the middle pair, partitioned Lomuto's way.
// `floor`, when given, is a value no pair of the part is below.
//
// Guards keep it linear. A pass whose pivot is not above the range's known
// floor finds nothing before the pivot, so it is skipped: the pass only
// moves the pivot, and a run of equal values costs one step per value, not
// a pass; what it leaves is unchanged. And once the passes have cost many
// times the part, or two passes running or more, with no skipped step
// between them, would each take less than 1/512 of the range off it (the
// pivot each time among the range's largest or smallest: a pattern that
// defeats the middle pivot, as organ pipes do) and have passed half the
// part between them, the rest is selected in linear time by other pivots.
// The last of those passes is judged before it is made, by counting the
// values below its pivot: reading the values alone costs less than half a
// pass that moves them. Random lanes keep the literal arrangement but for
// a few in 10,000, which pass the cost; two thin passes, about 1/256
// likely each, rarely come in a row, and hardly ever over ranges of a
// quarter of the part. (Thin passes between skipped steps are a block of
// ties being taken off from below, and end by themselves.)
// `source`, when given, holds the lane still to be read: the first pass
// reads it. `resume`, when given, is where keyed_quickselect left the
// quickselect, which goes on from there.
void quickselect(const Pairs& p, std::size_t length, std::size_t first, std::size_t k, const double* floor,
                 const LaneSource* source, const Selection* resume = nullptr) noexcept {
    Selection at = resume ? *resume : Selection(first, length);
    if (!resume && floor) {
        at.has_floor = true;
        at.lowest = *floor;
    }
    // The first pass reads the lane (the middle pair lands at `high` as it
    // is read) as far as `high`, which it has read first.
    bool reading = source != nullptr;
    const std::size_t lane_end = at.high;
    if (reading) (*source)(p, at.high, at.high + 1);
    const auto fill = [&](std::size_t from, std::size_t to) {
        if (reading) (*source)(p, from, std::min(to, lane_end));
    };
    if (reading) at.pivot_in_place = true;
    while (at.low < at.high) {
        if (!at.pivot_in_place) p.swap((at.low + at.high) / 2, at.high);
        at.pivot_in_place = false;
        const double pivot = p.value[at.high];
        if (at.has_floor && !nan_last_less(at.lowest, pivot)) {
            if (skip_steps(p, at.low, at.high, k, at.lowest)) return;
            at.pivot_in_place = true;
            at.end_streak();
            continue;
        }
        at.work += at.high - at.low;
        if (at.work > at.budget || (at.thin_passes > 0 && thin_ahead(p, at, k, pivot))) {
            robust_select(p, at.low, at.high + 1, k);
            return;
        }
        const std::size_t s = std::isnan(pivot) ? lomuto_pass<true>(p, at.low, at.high, pivot, fill)
                                                : lomuto_pass<false>(p, at.low, at.high, pivot, fill);
        reading = false;
        p.swap(s, at.high);
        if (s == k) return;
        at.narrow(s, k, pivot);
    }
}

// Whether a long lane is worth reading as keys, judged by a spread sample:
// not when its numbers show many ties among their keys' high halves (a
// pivot among many equal values makes the quickselect skip steps or give
// up the middle pivot, and hand a long range to the pairs, or has its ties
// settled by the values one by one), nor when it runs long one way
// (presorted, reversed, pipe shapes: passes that move little, cheaper as
// pairs than the reading and writing of the keys). Infinities and NaNs,
// whose keys never need the values, are not counted. Either way the steps,
// and so the result, are the same.
bool worth_keys(const double* values, std::size_t start, std::size_t inner, std::size_t length) noexcept {
    constexpr std::size_t kSample = 512;
    std::int64_t highs[kSample];
    const std::size_t step = length / kSample;
    std::size_t turns = 0, numbers = 0;
    int way = 0;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < kSample; ++i) {
        const double x = values[start + (step / 2 + i * step) * inner];
        const std::int64_t high = KeyedLane::order_key(x) & KeyedLane::kHighHalf;
        if (i > 0) {
            const int now = (high > last) - (high < last);
            turns += way != 0 && now != 0 && now != way;
            if (now != 0) way = now;
        }
        last = high;
        if (std::isfinite(x)) highs[numbers++] = high;
    }
    // A random lane turns about 340 times in the sample (give or take 11),
    // and its numbers' high halves are nearly all distinct.
    if (turns < kSample * 9 / 16 || numbers < kSample / 2) return false;
    std::sort(highs, highs + numbers);
    const auto distinct = static_cast<std::size_t>(std::unique(highs, highs + numbers) - highs);
    return distinct * 10 >= numbers * 9;
}

// The quickselect's first pass over a lane along the last axis (its first
// place's flat position `first_position`), its pivot the lane's middle value
// and the last pair in the middle, as the pairs' first pass has them: the
// same steps, over the positions alone, each value read from the lane as
// the steps reach it (no step of a first pass reads a value it has moved).
// So the lane's values need no copy of their own before the pass, and
// after it only those of the side the selection goes on to. Returns the
// front's end; the pivot's position is left at `high`.
std::size_t first_pass_of_positions(double* position, const double* lane, double first_position,
                                    std::size_t high) noexcept {
    const std::size_t middle = high / 2;
    const double pivot = lane[middle];
    const bool nan_pivot = std::isnan(pivot);
    position[high] = first_position + static_cast<double>(middle);
    std::size_t s = 0;
    if (const VectorKernels* wide = vector_kernels()) {
        // In blocks, as the passes over pairs run.
        const Pairs p{nullptr, position};
        const auto steps = [&](std::size_t from, std::size_t to) {
            for (std::size_t block = from; block < to; block += kBlock)
                s = wide->position_steps(p, 0, s, block, std::min(block + kBlock, to), pivot, nan_pivot, lane,
                                         first_position);
        };
        steps(0, middle);
        position[middle] = first_position + static_cast<double>(high);
        if (lomuto::before_pivot(lane[high], pivot, nan_pivot)) std::swap(position[s++], position[middle]);
        steps(middle + 1, high);
        return s;
    }
    // Branch-free, as lomuto_pass's steps one by one.
    for (std::size_t m = 0; m < high; ++m) {
        const std::size_t place = m == middle ? high : m;
        const double at = first_position + static_cast<double>(place);
        position[m] = at;
        const double front = position[s];
        const bool before = lomuto::before_pivot(lane[place], pivot, nan_pivot);
        position[m] = before ? front : at;
        position[s] = before ? at : front;
        s += before;
    }
    return s;
}

// skip_steps over the positions alone, each value gathered where a step
// needs it, the runs of step pairs a vector at a time where skip_steps
// takes them.
bool skip_steps_of_positions(const PositionLane& lane, std::size_t& low, std::size_t high, std::size_t k,
                             double lowest) noexcept {
    double* const position = lane.position;
    double top = position[high];
    const VectorKernels* const wide = vector_kernels();
    for (;;) {
        if (wide && ((low + 1 + high) & 1) == 0 && low + wide->skip_span <= k &&
            low + wide->skip_span <= (low + 1 + high) / 2) {
            const SkipRun run = wide->gathered_skip_runs(Pairs{nullptr, position}, low, high, k, lowest, top,
                                                         lane.values);
            low = run.low;
            top = run.top_position;
        }
        std::swap(position[low], top);
        if (low == k) break;
        if (++low == high) break;
        std::swap(position[(low + high) / 2], top);
        if (nan_last_less(lowest, lane.values[static_cast<std::size_t>(top)])) {
            position[high] = top;
            return false;
        }
    }
    position[high] = top;
    return true;
}

// thin_ahead over the positions alone: the values gathered a chunk at a
// time, and the count ends once the pass is sure to take enough off the
// range whichever side of k its pivot lands (on most lanes after the
// first few chunks, where a copy of the range's values would read it all).
bool thin_ahead_of_positions(const PositionLane& lane, const Selection& at, std::size_t k, double pivot) noexcept {
    if (!streak_may_end(at)) return false;
    constexpr std::size_t kChunk = 256;
    double chunk[kChunk];
    const std::size_t range = at.high - at.low + 1;
    const std::size_t count = at.high - at.low;  // the values the pass reads
    std::size_t before = 0;
    for (std::size_t seen = 0; seen < count;) {
        const std::size_t n = std::min(kChunk, count - seen);
        lane.read(at.low + seen, n, chunk);
        before += lomuto::count_before(chunk, n, pivot);
        seen += n;
        // The pass takes at least before + 1 off the range below k, and at
        // least (seen - before) + 1 above it.
        if ((before + 1) * kThinShare >= range && (seen - before + 1) * kThinShare >= range) return false;
    }
    const std::size_t s = at.low + before;
    return s != k && at.thin(s, k);
}

// What the quickselect's steps over the positions alone leave.
enum class Left {
    selected,     // k has its pair
    quickselect,  // the quickselect goes on over pairs from its Selection
    robust,       // robust_select goes on over pairs from its RobustSelection
};

// The quickselect's steps from `at` over the positions alone while its
// range is longer than `most`: passes and skipped steps, as quickselect
// makes them, and, where it hands the range to robust_select, that one's
// steps while its range is longer than `most` (`robust`).
Left select_positions(const PositionLane& lane, Selection& at, RobustSelection& robust, std::size_t k,
                      std::size_t most) noexcept {
    while (at.low < at.high && at.high - at.low + 1 > most) {
        if (!at.pivot_in_place) std::swap(lane.position[(at.low + at.high) / 2], lane.position[at.high]);
        at.pivot_in_place = true;
        const double pivot = lane.value(at.high);
        if (at.has_floor && !nan_last_less(at.lowest, pivot)) {
            if (skip_steps_of_positions(lane, at.low, at.high, k, at.lowest)) return Left::selected;
            at.end_streak();
            continue;
        }
        at.work += at.high - at.low;
        if (at.work > at.budget || (at.thin_passes > 0 && thin_ahead_of_positions(lane, at, k, pivot))) {
            robust = RobustSelection(at.low, at.high + 1);
            return robust_steps_of_positions(lane, robust, k, most) ? Left::selected : Left::robust;
        }
        at.pivot_in_place = false;
        const std::size_t s = lane.pass(at.low, at.high, pivot);
        std::swap(lane.position[s], lane.position[at.high]);
        if (s == k) return Left::selected;
        at.narrow(s, k, pivot);
    }
    return Left::quickselect;
}

// The quickselect of a lane's first k from `at` (a lane of `length`
// places, its positions those of `lane`): its steps over a range longer
// than half the lane move the positions alone, the values gathered by
// position; a shorter range's values are read into `scratch` (the range's
// pairs and its steps shifted down by its first place, which changes none
// of them; at the end of scratch with `at_end`, where the values of the
// later ks go) and the selection goes on over pairs. So the selection
// holds no more than half the lane's values.
void select_first_k(const PositionLane& lane, double* scratch, std::size_t length, Selection& at, std::size_t k,
                    bool at_end) noexcept {
    RobustSelection robust(0, length);
    const Left left = select_positions(lane, at, robust, k, length / 2);
    // The pairs of [low, end), shifted down by low.
    const auto pairs_of = [&](std::size_t low, std::size_t end) {
        double* const copy = at_end ? scratch + length - (end - low) : scratch;
        lane.read(low, end - low, copy);
        return Pairs{copy, lane.position + low};
    };
    if (left == Left::quickselect && at.low < at.high) {
        const std::size_t low = at.low;
        const Pairs p = pairs_of(low, at.high + 1);
        at.low = 0;
        at.high -= low;
        quickselect(p, at.high + 1, 0, k - low, nullptr, nullptr, &at);
    } else if (left == Left::robust) {
        const std::size_t low = robust.low;
        const Pairs p = pairs_of(low, robust.end);
        robust.low = 0;
        robust.end -= low;
        robust_select_from(p, robust, k - low);
    }
}

// The quickselect of each k of a lane along the last axis (at `start` of
// `values`): the first k's first pass over the positions alone, reading
// the values from the lane, then select_first_k. Each later k is selected
// among the pairs after the previous one, whose values are read once, in
// place, for all of them (over the first k's, which are spent by then).
void select_along_last_axis(double* position, double* scratch, std::size_t length,
                            const std::vector<std::size_t>& kth, const double* values, std::size_t start) noexcept {
    const PositionLane lane{position, values};
    const std::size_t k = kth[0];
    const std::size_t high = length - 1;
    const double pivot = values[start + high / 2];
    const std::size_t s = first_pass_of_positions(position, values + start, static_cast<double>(start), high);
    std::swap(position[s], position[high]);
    if (s != k) {
        // Where quickselect stands after its first pass.
        Selection at(0, length);
        at.work = high;
        at.narrow(s, k, pivot);
        select_first_k(lane, scratch, length, at, k, kth.size() > 1);
    }
    if (kth.size() == 1) return;
    lane.read(k + 1, length - (k + 1), scratch + k + 1);
    const Pairs p{scratch, position};
    for (std::size_t j = 1; j < kth.size(); ++j) {
        const double floor = lane.value(kth[j - 1]);
        quickselect(p, length, kth[j - 1] + 1, kth[j], &floor, nullptr);
    }
}

// The first passes of the quickselect over a long lane (one k, no floor)
// made on its keyed items while the range is long (see KeyedLane): the
// same steps, on half the bytes (Route::argpart_keyed). They stop where
// the range has become shorter than sort::kKeyedRange, or where the
// quickselect would take a skipped step or hand the range to other
// pivots, or after a thin pass, and the pairs take over from there.
using sort::kKeyedRange;

void keyed_quickselect(const Pairs& p, std::size_t length, std::size_t k, const double* values, std::size_t start,
                       std::size_t inner) noexcept {
    // The items take the positions' memory, which they fill at the end.
    const KeyedLane lane{reinterpret_cast<std::int64_t*>(p.position), values, start, inner};
    std::int64_t* const items = lane.items;
    const auto steps = vector_kernels()->key_steps;  // only called on a vector path
    Selection at(0, length);
    bool done = false;
    // The first pass reads the lane as it goes, the middle item (its pivot)
    // read into the last place first and the last item into the middle.
    KeyReading reading{0, (length - 1) / 2};
    items[at.high] = lane.item_at(reading.swapped);
    while (at.low < at.high && at.high - at.low + 1 >= kKeyedRange) {
        if (reading.from != 0) std::swap(items[(at.low + at.high) / 2], items[at.high]);
        at.pivot_in_place = true;
        const std::int64_t pivot = lane.key(items[at.high]);
        if ((at.has_floor && pivot <= KeyedLane::order_key(at.lowest)) || at.work + (at.high - at.low) > at.budget)
            break;
        at.pivot_in_place = false;
        at.work += at.high - at.low;
        const std::size_t s = steps(lane, at.low, at.high, pivot, reading);
        reading.from = length;
        std::swap(items[s], items[at.high]);
        if (s == k) {
            done = true;
            break;
        }
        at.narrow(s, k, lane.value(items[s]));
        // The pairs judge the next pass by counting (see quickselect).
        if (at.thin_passes > 0) break;
    }
    if (done) {
        // The positions alone: no range is left to select in.
        keys_to_pairs(lane, p, length, 1, 0);
        return;
    }
    if (at.high - at.low + 1 > length / 2) {
        // A range the pairs would copy whole (after a thin or a skipped
        // step): the positions alone go on with it.
        keys_to_pairs(lane, p, length, 1, 0);
        select_first_k(PositionLane{p.position, values}, p.value, length, at, k, false);
        return;
    }
    keys_to_pairs(lane, p, length, at.low, at.high);
    quickselect(p, length, 0, k, nullptr, nullptr, &at);
}

// Each k after the first is selected among the pairs after the previous k,
// all of which are at least its value, so every requested position keeps
// its value. The lane is read from `values` by the first pass. `note`:
// record the route for telo_hub._last_sort_route(), which tells the call's
// route by its first lane's.
void argpartition_lane(const Pairs& p, std::size_t length, const std::vector<std::size_t>& kth, const double* values,
                       std::size_t start, std::size_t inner, bool note) noexcept {
    sort::Route route = sort::choose_argpartition(length, kth.size(), nullptr);
    if (route == sort::Route::needs_sample) {
        const bool worth = worth_keys(values, start, inner, length);
        route = sort::choose_argpartition(length, kth.size(), &worth);
    }
    if (note) sort::note_route(route);
    if (route == sort::Route::argpart_as_is) {
        for (std::size_t i = 0; i < length; ++i) p.position[i] = static_cast<double>(start + i * inner);
        return;
    }
    if (route == sort::Route::argpart_keyed) {
        keyed_quickselect(p, length, kth[0], values, start, inner);
        return;
    }
    if (inner == 1) {
        select_along_last_axis(p.position, p.value, length, kth, values, start);
        return;
    }
    const LaneSource source{values, start, inner, (length - 1) / 2, length - 1};
    std::size_t first = 0;
    for (std::size_t k : kth) {
        const double floor = first > 0 ? p.value[first - 1] : 0.0;
        quickselect(p, length, first, k, first > 0 ? &floor : nullptr, first == 0 ? &source : nullptr);
        first = k + 1;
    }
}

}  // namespace

F64Array argpartition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    double* to = out.origin();
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = detail::row_major_values(view, copy);
    const AxisSplit split = split_at_axis(view.shape, axis);
    // Along the last axis the positions move in the result itself.
    const bool strided = split.inner != 1;
    // Element storage: large lanes reuse memory already faulted in, on
    // huge pages.
    ScratchArray<double> lane_values(split.length);
    ScratchArray<double> lane_positions(strided ? split.length : 0);
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        const Pairs p{lane_values.data(), strided ? lane_positions.data() : to + start};
        argpartition_lane(p, split.length, kth, values, start, split.inner, lane == 0);
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) to[start + i * split.inner] = p.position[i];
    }
    return out;
}

}  // namespace th::sorting
