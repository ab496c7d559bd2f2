#include "core/sort/runs.h"

#include <algorithm>

#include <immintrin.h>

#include "core/cpu_features.h"
#include "core/sort/kernels.h"
#include "core/sort/keys.h"

namespace th::sort {

int way_of_doubles(const double* values, std::size_t n) noexcept {
    if (n < 2) return kLevel;
    return kernels().run(values, n);
}

void TwoRuns::follow(const double* values, std::size_t from, std::size_t kept) noexcept {
    if (first_way == kNoRun || kept == from) return;
    // With the last double before them.
    const std::size_t start = from == 0 ? 0 : from - 1;
    if (second != 0) {
        second_way = join_ways(second_way, way_of_doubles(values + start, kept - start));
        if (second_way == kNoRun) first_way = kNoRun;
        return;
    }
    const int way = join_ways(first_way, way_of_doubles(values + start, kept - start));
    if (way != kNoRun) {
        first_way = way;
        return;
    }
    // The first run ends here: where, a double at a time, and the rest
    // must be one run.
    std::size_t i = start;
    for (; i + 1 < kept; ++i) {
        const int step = values[i + 1] > values[i] ? kRising : values[i + 1] < values[i] ? kFalling : kLevel;
        const int joined = join_ways(first_way, step);
        if (joined == kNoRun) break;
        first_way = joined;
    }
    second = i + 1;
    second_way = way_of_doubles(values + second, kept - second);
    if (second_way == kNoRun) first_way = kNoRun;
}

namespace {

// Whether the keys never fall, or never rise, over the whole input, and
// whether two neighbours are equal. Read a block at a time without a branch
// per value: as doubles, two to a vector, where the block holds no NaN, as
// keys where it does. The scan ends with the first block that has both a
// rise and a fall, at once on most inputs.
// The state of the scan is a KeyRun whose length is where it stopped: n
// for a run, else the first value of the block that ends the run, whose
// flags hold for the values before.
struct Scan : KeyRun {

    // Takes in the steps `found` (bits as steps gives them) unless they end
    // the run: false then, with the flags as they were.
    bool take(unsigned found) noexcept {
        const bool falls_yet = !never_falls || (found & 2) != 0;
        const bool rises_yet = !never_rises || (found & 1) != 0;
        if (falls_yet && rises_yet) return false;
        never_falls = !falls_yet;
        never_rises = !rises_yet;
        ties |= (found & 4) != 0;
        return true;
    }
};

// The steps between neighbours of values[i - 1, end), one at a time,
// joined to those `found` before them (as steps gives them).
unsigned step_tail(const double* values, std::size_t i, std::size_t end, unsigned found) noexcept {
    for (; i < end; ++i) {
        const double before = values[i - 1], value = values[i];
        found |= unsigned{before < value} | unsigned{value < before} << 1 | unsigned{before == value} << 2 |
                 unsigned{before != before || value != value} << 3;
    }
    return found >= 8 ? 8 : found;
}

}  // namespace

namespace detail {

// The steps between neighbours of values[from - 1, end): bit 0 a rise, bit
// 1 a fall, bit 2 a tie; or bit 3 alone when one of them is a NaN.
unsigned neighbour_steps_sse2(const double* values, std::size_t from, std::size_t end) noexcept {
    __m128d nans = _mm_setzero_pd(), rise = nans, fall = nans, tie = nans;
    std::size_t i = from;
    for (; i + 2 <= end; i += 2) {
        const __m128d before = _mm_loadu_pd(values + i - 1), value = _mm_loadu_pd(values + i);
        nans = _mm_or_pd(nans, _mm_cmpunord_pd(before, value));
        rise = _mm_or_pd(rise, _mm_cmplt_pd(before, value));
        fall = _mm_or_pd(fall, _mm_cmplt_pd(value, before));
        tie = _mm_or_pd(tie, _mm_cmpeq_pd(before, value));
    }
    const unsigned found = unsigned{_mm_movemask_pd(rise) != 0} | unsigned{_mm_movemask_pd(fall) != 0} << 1 |
                           unsigned{_mm_movemask_pd(tie) != 0} << 2 | unsigned{_mm_movemask_pd(nans) != 0} << 3;
    return step_tail(values, i, end, found);
}

// The same four at a time: a presorted input is this scan and the
// positions written, and two at a time the scan takes more than half of it.
TH_TARGET_AVX2 unsigned neighbour_steps_avx2(const double* values, std::size_t from, std::size_t end) noexcept {
    __m256d nans = _mm256_setzero_pd(), rise = nans, fall = nans, tie = nans;
    std::size_t i = from;
    for (; i + 4 <= end; i += 4) {
        const __m256d before = _mm256_loadu_pd(values + i - 1), value = _mm256_loadu_pd(values + i);
        nans = _mm256_or_pd(nans, _mm256_cmp_pd(before, value, _CMP_UNORD_Q));
        rise = _mm256_or_pd(rise, _mm256_cmp_pd(before, value, _CMP_LT_OQ));
        fall = _mm256_or_pd(fall, _mm256_cmp_pd(value, before, _CMP_LT_OQ));
        tie = _mm256_or_pd(tie, _mm256_cmp_pd(before, value, _CMP_EQ_OQ));
    }
    const unsigned found = unsigned{_mm256_movemask_pd(rise) != 0} | unsigned{_mm256_movemask_pd(fall) != 0} << 1 |
                           unsigned{_mm256_movemask_pd(tie) != 0} << 2 |
                           unsigned{_mm256_movemask_pd(nans) != 0} << 3;
    return step_tail(values, i, end, found);
}

}  // namespace detail

namespace {

unsigned steps(const double* values, std::size_t from, std::size_t end) noexcept {
    return kernels().neighbour_steps(values, from, end);
}

// The step from key i - 1 to key i, as steps gives it.
unsigned key_step(const double* values, std::size_t i) noexcept {
    const std::uint64_t before = nan_last_key(values[i - 1]), key = nan_last_key(values[i]);
    return unsigned{before < key} | unsigned{key < before} << 1 | unsigned{before == key} << 2;
}

Scan whole_run(const double* values, std::size_t n) {
    constexpr std::size_t kStepBlock = 512;
    Scan run;
    for (std::size_t from = 1; from < n; from += kStepBlock) {
        const std::size_t end = std::min(n, from + kStepBlock);
        unsigned found = steps(values, from, end);
        if (found == 8) {
            found = 0;
            for (std::size_t i = from; i < end; ++i) found |= key_step(values, i);
        }
        if (!run.take(found)) {
            run.length = from;
            return run;
        }
    }
    run.length = n;
    return run;
}

// The run that begins an input, from where whole_run stopped on it: its
// end in that block is found a key at a time.
KeyRun first_run(const double* values, Scan run) noexcept {
    std::size_t i = run.length;
    while (run.take(key_step(values, i))) ++i;
    run.length = i;
    return run;
}

DisjointRuns::Order order_of(const double* values, std::size_t n, const DisjointRuns& runs) noexcept {
    const std::size_t s = runs.second;
    const double first_low = runs.first == kFalling ? values[s - 1] : values[0];
    const double first_high = runs.first == kFalling ? values[0] : values[s - 1];
    const double then_low = runs.then == kFalling ? values[n - 1] : values[s];
    const double then_high = runs.then == kFalling ? values[s] : values[n - 1];
    if (first_high < then_low) return DisjointRuns::kInOrder;
    if (then_high < first_low) return DisjointRuns::kSwapped;
    return DisjointRuns::kNone;
}

}  // namespace

KeyRun leading_run(const double* values, std::size_t n) noexcept {
    const Scan run = whole_run(values, n);
    if (run.length == n) return run;
    return first_run(values, run);
}

DisjointRuns TwoRuns::disjoint(const double* values, std::size_t n) const noexcept {
    if (first_way == kNoRun) return {n, kNoRun, kNoRun, DisjointRuns::kNone};
    if (second == 0) return {n, first_way, kLevel, DisjointRuns::kInOrder};
    DisjointRuns runs{second, first_way, second_way, DisjointRuns::kNone};
    runs.order = order_of(values, n, runs);
    // The double where the first run turned may begin the second instead
    // (as in an input presorted by value, whose negative numbers come
    // first): the second run then takes the way of that turn.
    if (runs.order == DisjointRuns::kNone && second >= 2) {
        const double from = values[second - 1], to = values[second];
        const int turn = to > from ? kRising : to < from ? kFalling : kLevel;
        DisjointRuns earlier{second - 1, first_way, join_ways(turn, second_way), DisjointRuns::kNone};
        if (earlier.then != kNoRun) earlier.order = order_of(values, n, earlier);
        if (earlier.order != DisjointRuns::kNone) runs = earlier;
    }
    return runs;
}

}  // namespace th::sort
