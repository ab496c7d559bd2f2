#include "core/sort/arg_runs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/sort/runs.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

namespace th::sort {
namespace {

using Key = std::uint64_t;

// The positions of values[first, end), keys that never rise, in their
// stable order, to `to` in turn: each group of equal keys in input order,
// the last group first.
template <class To>
void for_falling_order(const double* values, std::size_t first, std::size_t end, const To& to) {
    while (end > first) {
        std::size_t start = end - 1;
        const Key key = key_at(values, start);
        while (start > first && key_at(values, start - 1) == key) --start;
        for (std::size_t j = start; j < end; ++j) to(j);
        end = start;
    }
}

// The order of an input that never falls or never rises: its own, or its
// reverse with each group of equal keys kept in input order.
void write_run(const double* values, std::size_t n, const KeyRun& run, Key* out) {
    if (run.never_falls) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(i);
    } else if (!run.ties) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(n - 1 - i);
    } else {
        for_falling_order(values, 0, n, [&out](std::size_t j) { *out++ = position_bits(j); });
    }
}

// A run of the input in its stable order: value(k) and position(k) of
// its k-th element. Rising: its own order; falling: its reverse, the
// groups of equal keys kept in input order where it has ties (`written`,
// positions laid out first). Read backwards either way, a falling run's
// values are its order's values, since a group's values are equal.
struct RisingRun {
    const double* values;  // the run's first
    double value(std::size_t k) const noexcept { return values[k]; }
    std::size_t position(std::size_t k, const double* input) const noexcept {
        return static_cast<std::size_t>(values + k - input);
    }
};
struct FallingRun {
    const double* last;  // the run's last
    double value(std::size_t k) const noexcept { return *(last - k); }
    std::size_t position(std::size_t k, const double* input) const noexcept {
        return static_cast<std::size_t>(last - k - input);
    }
};
template <class Position>
struct FallingTiedRun {
    const double* last;
    const Position* written;
    double value(std::size_t k) const noexcept { return *(last - k); }
    std::size_t position(std::size_t k, const double*) const noexcept { return written[k]; }
};

// How many of a run's last elements, in its order, are NaNs: the f64
// order's greatest key, all equal.
template <class Run>
std::size_t trailing_nans(const Run& run, std::size_t count) noexcept {
    std::size_t nans = 0;
    while (nans < count && std::isnan(run.value(count - 1 - nans))) ++nans;
    return nans;
}

// y if `take_y`, else x: with a mask, as the compiler makes a jump of the
// ternary operator here, which random input mispredicts half the time.
inline std::size_t pick(bool take_y, std::size_t x, std::size_t y) noexcept {
    return x ^ ((x ^ y) & (std::size_t{0} - std::size_t{take_y}));
}

// The stable merge of runs a (count_a elements) and b (count_b), a's
// element first between equal keys, into out as position_bits.
//
// The merge runs from both ends at once: the front takes the lesser of the
// two runs' heads, the back the greater of their tails (b's on a tie),
// into the two ends of out. Each step waits on the step before it (which
// element is next, its value, a compare), so two such chains side by side
// take about half the time of one. The NaNs, set aside first and written
// last (a's, then b's), leave numbers alone to the compare of doubles,
// whose order is then the keys' (the two zeros equal), with no key
// computed in the chain.
template <class RunA, class RunB>
void merge_runs(const RunA& a, std::size_t count_a, const RunB& b, std::size_t count_b, const double* input,
                Key* out) {
    const std::size_t nans_a = trailing_nans(a, count_a), nans_b = trailing_nans(b, count_b);
    const std::size_t n = count_a + count_b;
    // a[i, a_end) and b[j, b_end) are left, for out[low, high).
    std::size_t i = 0, j = 0, a_end = count_a - nans_a, b_end = count_b - nans_b, low = 0, high = n - nans_a - nans_b;
    const auto front = [&] {
        const bool take_b = b.value(j) < a.value(i);
        out[low++] = position_bits(pick(take_b, a.position(i, input), b.position(j, input)));
        i += std::size_t{!take_b};
        j += std::size_t{take_b};
    };
    const auto back = [&] {
        const bool take_a = b.value(b_end - 1) < a.value(a_end - 1);
        out[--high] = position_bits(pick(take_a, b.position(b_end - 1, input), a.position(a_end - 1, input)));
        a_end -= std::size_t{take_a};
        b_end -= std::size_t{!take_a};
    };
    // While both runs hold two elements or more, a round of s steps from
    // each end, s half the shorter run's rest, reads no element the other
    // end has taken nor one past either run.
    for (std::size_t steps; (steps = std::min(a_end - i, b_end - j) / 2) != 0;) {
        for (std::size_t s = 0; s < steps; ++s) {
            front();
            back();
        }
    }
    while (i < a_end && j < b_end) front();
    for (; i < a_end; ++i) out[low++] = position_bits(a.position(i, input));
    for (; j < b_end; ++j) out[low++] = position_bits(b.position(j, input));
    Key* to = out + n - nans_a - nans_b;
    for (std::size_t k = count_a - nans_a; k < count_a; ++k) *to++ = position_bits(a.position(k, input));
    for (std::size_t k = count_b - nans_b; k < count_b; ++k) *to++ = position_bits(b.position(k, input));
}

// An input of two runs, values[0, second) and values[second, n), each of
// which never falls or never rises: an organ pipe, or a sorted input with
// sorted values appended. The runs' stable orders are merged, the first
// run's position going first between equal keys, as it comes first in the
// input. A run that falls with ties has its order written out first.
template <class Position>
void merge_two_runs(const double* values, std::size_t n, std::size_t second, const KeyRun& first_run,
                    const KeyRun& second_run, Key* out) {
    const bool first_tied = !first_run.never_falls && first_run.ties;
    const bool second_tied = !second_run.never_falls && second_run.ties;
    ScratchArray<Position> written((first_tied ? second : 0) + (second_tied ? n - second : 0));
    Position* next = written.data();
    // Calls `with` on the run values[first, first + count) as its kind.
    auto as_run = [&](std::size_t first, std::size_t count, const KeyRun& run, auto with) {
        const double* last = values + first + count - 1;
        if (run.never_falls) return with(RisingRun{values + first});
        if (!run.ties) return with(FallingRun{last});
        const FallingTiedRun<Position> tied{last, next};
        for_falling_order(values, first, first + count, [&next](std::size_t j) { *next++ = static_cast<Position>(j); });
        return with(tied);
    };
    as_run(0, second, first_run, [&](const auto& a) {
        as_run(second, n - second, second_run, [&](const auto& b) { merge_runs(a, second, b, n - second, values, out); });
    });
}

}  // namespace

bool order_of_nearly_sorted(const double* values, std::size_t n, std::uint64_t* out) {
    const auto key_of = [values](std::uint64_t at) { return key_at(values, at); };
    if (n < kOrderSample || !runs::sample_in_order(n, key_of)) return false;
    // The positions kept, in out; those aside with their keys, which their
    // sort orders by key, then by position.
    ScratchArray<Keyed> aside(n / kAsideShare + 2);
    std::size_t kept = 0, taken = 0;
    const auto position = [](std::size_t i) { return std::uint64_t{i}; };
    const auto keyed = [values](std::uint64_t at) { return Keyed(key_at(values, at), at); };
    if (!runs::keep_rising(n, position, key_of, keyed, out, kept, aside.data(), taken)) return false;
    vector_sort(aside.data(), taken);
    runs::merge_aside(
        out, kept, aside.data(), taken, out,
        [values](std::uint64_t at, const Keyed& next) {
            const Key key = key_at(values, at);
            return key > next.key || (key == next.key && at > next.pos);
        },
        [](const Keyed& next) { return next.pos; });
    for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(out[i]);
    return true;
}

bool order_of_runs(const double* values, std::size_t n, std::uint64_t* out) {
    const KeyRun first = leading_run(values, n);
    if (first.length == n) {
        write_run(values, n, first, out);
        return true;
    }
    const std::size_t second = first.length;
    const KeyRun then = leading_run(values + second, n - second);
    if (then.length != n - second) return false;
    if (n <= std::numeric_limits<std::uint32_t>::max())
        merge_two_runs<std::uint32_t>(values, n, second, first, then, out);
    else
        merge_two_runs<std::uint64_t>(values, n, second, first, then, out);
    return true;
}

}  // namespace th::sort
