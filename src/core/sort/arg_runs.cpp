#include "core/sort/arg_runs.h"

#include <algorithm>
#include <limits>

#include <immintrin.h>

#include "core/cpu_features.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

namespace th::sort {
namespace {

using Key = std::uint64_t;

// Whether the keys never fall, or never rise, over the whole input, and
// whether two neighbours are equal. Read a block at a time without a branch
// per value: as doubles, two to a vector, where the block holds no NaN, as
// keys where it does. The scan ends with the first block that has both a
// rise and a fall, at once on most inputs.
struct Run {
    bool never_falls = true;
    bool never_rises = true;
    bool ties = false;
    // Where the scan stopped: n for a run, else the first value of the
    // block that ends the run, whose flags above hold for the values before.
    std::size_t stopped = 0;

    bool whole(std::size_t n) const noexcept { return stopped == n; }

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

// The steps between neighbours of values[from - 1, end): bit 0 a rise, bit
// 1 a fall, bit 2 a tie; or bit 3 alone when one of them is a NaN.
unsigned steps_sse2(const double* values, std::size_t from, std::size_t end) noexcept {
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
// positions written, and the scan took more than half of it two at a time.
TH_TARGET_AVX2 unsigned steps_avx2(const double* values, std::size_t from, std::size_t end) noexcept {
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

unsigned steps(const double* values, std::size_t from, std::size_t end) noexcept {
    using Steps = unsigned (*)(const double*, std::size_t, std::size_t) noexcept;
    static constexpr Steps kSteps[cpu::kLevels] = {steps_sse2, steps_avx2, steps_avx2};
    return cpu::by_level(kSteps)(values, from, end);
}

// The step from key i - 1 to key i, as steps gives it.
unsigned key_step(const double* values, std::size_t i) noexcept {
    const Key before = key_at(values, i - 1), key = key_at(values, i);
    return unsigned{before < key} | unsigned{key < before} << 1 | unsigned{before == key} << 2;
}

Run whole_run(const double* values, std::size_t n) {
    constexpr std::size_t kBlock = 512;
    Run run;
    for (std::size_t from = 1; from < n; from += kBlock) {
        const std::size_t end = std::min(n, from + kBlock);
        unsigned found = steps(values, from, end);
        if (found == 8) {
            found = 0;
            for (std::size_t i = from; i < end; ++i) found |= key_step(values, i);
        }
        if (!run.take(found)) {
            run.stopped = from;
            return run;
        }
    }
    run.stopped = n;
    return run;
}

// The run that begins an input, from where whole_run stopped on it: its
// end in that block is found a key at a time; `stopped` is its length.
Run first_run(const double* values, Run run) noexcept {
    std::size_t i = run.stopped;
    while (run.take(key_step(values, i))) ++i;
    run.stopped = i;
    return run;
}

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
void write_run(const double* values, std::size_t n, const Run& run, Key* out) {
    if (run.never_falls) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(i);
    } else if (!run.ties) {
        for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(n - 1 - i);
    } else {
        for_falling_order(values, 0, n, [&out](std::size_t j) { *out++ = position_bits(j); });
    }
}

// An input of two runs, values[0, second) and values[second, n), each of
// which never falls or never rises: an organ pipe, or a sorted input with
// sorted values appended. The runs' stable orders are merged, the first
// run's position going first between equal keys, as it comes first in the
// input. A run that falls with ties has its order written out first; the
// others' orders are counted.
template <class Position>
void merge_two_runs(const double* values, std::size_t n, std::size_t second, const Run& first_run,
                    const Run& second_run, Key* out) {
    struct Order {
        std::size_t first, count;
        bool reversed;
        const Position* written;  // or null
        std::size_t operator[](std::size_t k) const noexcept {
            return written != nullptr ? written[k] : reversed ? first + count - 1 - k : first + k;
        }
    };
    ScratchArray<Position> written((!first_run.never_falls && first_run.ties ? second : 0) +
                                   (!second_run.never_falls && second_run.ties ? n - second : 0));
    Position* next = written.data();
    auto order_of = [&](std::size_t first, std::size_t count, const Run& run) {
        Order order{first, count, !run.never_falls, nullptr};
        if (run.never_falls || !run.ties) return order;
        order.written = next;
        for_falling_order(values, first, first + count, [&next](std::size_t j) { *next++ = static_cast<Position>(j); });
        return order;
    };
    const Order a = order_of(0, second, first_run), b = order_of(second, n - second, second_run);
    std::size_t i = 0, j = 0, k = 0;
    while (i < a.count && j < b.count) {
        const std::size_t from_a = a[i], from_b = b[j];
        const bool take_b = key_at(values, from_b) < key_at(values, from_a);
        out[k++] = position_bits(take_b ? from_b : from_a);
        i += std::size_t{!take_b};
        j += std::size_t{take_b};
    }
    for (; i < a.count; ++i) out[k++] = position_bits(a[i]);
    for (; j < b.count; ++j) out[k++] = position_bits(b[j]);
}

// Samples of this many evenly spaced values foretell an input nearly in
// order: in order, as a sample of sorted data with a few swaps mostly is.
constexpr std::size_t kOrderSample = 64;

bool sample_in_order(const double* values, std::size_t n) noexcept {
    const std::size_t step = n / kOrderSample;
    Key before = key_at(values, 0);
    for (std::size_t j = 1; j < kOrderSample; ++j) {
        const Key key = key_at(values, j * step);
        if (key < before) return false;
        before = key;
    }
    return true;
}

}  // namespace

bool order_of_nearly_sorted(const double* values, std::size_t n, std::uint64_t* out) {
    if (n < kOrderSample || !sample_in_order(values, n)) return false;
    // The positions of keys that never fall, in out[0, kept): a key below
    // the last one kept takes that one out, since either may be the one
    // out of place (a large value come early, or a small one late), and
    // stays when it then follows the one before. What is taken out waits
    // aside; more than a thirty-second of the input aside, and the input
    // is not nearly in order.
    const std::size_t most = n / 32;
    ScratchArray<Keyed> aside(most + 2);
    std::size_t set_aside = 0, kept = 0;
    Key last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Key key = key_at(values, i);
        if (key >= last) {
            out[kept++] = i;
            last = key;
            continue;
        }
        aside[set_aside++] = Keyed(last, out[--kept]);
        last = kept == 0 ? 0 : key_at(values, out[kept - 1]);
        if (key >= last) {
            out[kept++] = i;
            last = key;
        } else {
            aside[set_aside++] = Keyed(key, i);
        }
        if (set_aside > most) return false;
    }
    // The few aside in their stable order, merged into the kept ones' from
    // the back: the larger of the two next, by key, then by position.
    vector_sort(aside.data(), set_aside);
    std::size_t k = kept, j = set_aside, to = n;
    while (j != 0) {
        const Keyed& next = aside[j - 1];
        if (k != 0) {
            const std::size_t at = out[k - 1];
            const Key key = key_at(values, at);
            if (key > next.key || (key == next.key && at > next.pos)) {
                out[--to] = at;
                --k;
                continue;
            }
        }
        out[--to] = next.pos;
        --j;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(out[i]);
    return true;
}

bool order_of_runs(const double* values, std::size_t n, std::uint64_t* out) {
    const Run run = whole_run(values, n);
    if (run.whole(n)) {
        write_run(values, n, run, out);
        return true;
    }
    const Run first = first_run(values, run);
    const std::size_t second = first.stopped;
    const Run then = whole_run(values + second, n - second);
    if (!then.whole(n - second)) return false;
    if (n <= std::numeric_limits<std::uint32_t>::max())
        merge_two_runs<std::uint32_t>(values, n, second, first, then, out);
    else
        merge_two_runs<std::uint64_t>(values, n, second, first, then, out);
    return true;
}

}  // namespace th::sort
