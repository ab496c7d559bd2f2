#include "sorting/partition_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/axis.h"
#include "core/cpu_features.h"
#include "core/sort/keys.h"
#include "core/sort/vector_sort.h"

namespace th::sorting {
namespace {

// A lane's values, contiguous: the row-major array itself when the axis is
// the last one, else a gathered copy.
class LaneReader {
public:
    LaneReader(const double* flat, const AxisSplit& split) : flat_(flat), split_(split) {
        if (split.inner != 1) buffer_.reset(new double[split.length]);
    }
    const double* read(std::size_t start) {
        if (!buffer_) return flat_ + start;
        for (std::size_t i = 0; i < split_.length; ++i) buffer_[i] = flat_[start + i * split_.inner];
        return buffer_.get();
    }

private:
    const double* flat_;
    AxisSplit split_;
    std::unique_ptr<double[]> buffer_;
};

// ---------------------------------------------------------------- argpartition

// A lane of argpartition: each value beside its flat position, in two
// arrays, the positions already as the doubles of the result (exact below
// 2**53), moved as they are.
struct Pairs {
    double* value;
    double* position;

    void swap(std::size_t i, std::size_t j) const noexcept {
        std::swap(value[i], value[j]);
        std::swap(position[i], position[j]);
    }
};

// The steps of the Lomuto pass for the pairs at [m, end), the front ending
// at s, eight at a time: the pairs before the pivot among eight (c of them)
// go to the front's end in their order, and the c pairs they displace
// there, in their order, to their places, which is what the steps one by
// one do as long as the front's end is c or more places before m (else the
// steps go one by one). Returns the front's new end.
//
// The eight pairs at the front's end stay in registers from one step to
// the next while the front lies 16 or more places back: the next eight are
// these shifted by c and the c read after them, read before the step's
// stores. Reading them back after a store that covers part of them would
// wait for the store.
TH_TARGET_AVX512 std::size_t lomuto_steps_avx512(const Pairs& p, std::size_t s, std::size_t m, std::size_t end,
                                                 double pivot, bool nan_pivot) noexcept {
    double* const value = p.value;
    double* const position = p.position;
    const __m512d pivots = _mm512_set1_pd(pivot);
    const __m512i lanes = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    bool have_front = false;
    __m512d front_values = _mm512_setzero_pd(), front_positions = _mm512_setzero_pd();
    while (m < end) {
        if (m + 8 <= end) {
            const __m512d x = _mm512_loadu_pd(value + m);
            const __mmask8 before =
                nan_pivot ? _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q) : _mm512_cmp_pd_mask(x, pivots, _CMP_LT_OQ);
            const unsigned count = static_cast<unsigned>(std::popcount(static_cast<unsigned>(before)));
            if (count == 0 || (s == m && count == 8)) {
                // None before the pivot, or no front between those before
                // it and its end: every pair stays.
                have_front = have_front && count == 0;
                s += count;
                m += 8;
                continue;
            }
            if (s + count <= m) {
                const __m512d at = _mm512_loadu_pd(position + m);
                if (!have_front) {
                    front_values = _mm512_loadu_pd(value + s);
                    front_positions = _mm512_loadu_pd(position + s);
                }
                const bool ahead = s + 16 <= m;
                __m512d next_values = front_values, next_positions = front_positions;
                if (ahead) {
                    const __m512i shifted = _mm512_add_epi64(lanes, _mm512_set1_epi64(count));
                    next_values = _mm512_permutex2var_pd(front_values, shifted, _mm512_loadu_pd(value + s + 8));
                    next_positions = _mm512_permutex2var_pd(front_positions, shifted, _mm512_loadu_pd(position + s + 8));
                }
                // The pairs before the pivot, compressed in registers, then
                // the rest of the front's eight as they were; the eight at m
                // after (the two may overlap when the front is short).
                _mm512_storeu_pd(value + s, _mm512_mask_compress_pd(front_values, before, x));
                _mm512_storeu_pd(position + s, _mm512_mask_compress_pd(front_positions, before, at));
                _mm512_storeu_pd(value + m, _mm512_mask_expand_pd(x, before, front_values));
                _mm512_storeu_pd(position + m, _mm512_mask_expand_pd(at, before, front_positions));
                front_values = next_values;
                front_positions = next_positions;
                have_front = ahead;
                s += count;
                m += 8;
                continue;
            }
        }
        const double x = value[m];
        if (nan_pivot ? x == x : x < pivot) {
            std::swap(value[s], value[m]);
            std::swap(position[s], position[m]);
            ++s;
        }
        have_front = false;
        ++m;
    }
    return s;
}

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
    constexpr std::size_t kBlock = 2048;
    fill(low, low + 1);
    if (cpu::kHasAvx512) {
        for (std::size_t block = low; block < high; block += kBlock) {
            const std::size_t end = std::min(block + kBlock, high);
            fill(block + 1, end + 1);
            s = lomuto_steps_avx512(p, s, block, end, pivot, kNanPivot);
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
            const bool before = kNanPivot ? x == x : x < pivot;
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

// The pairs of a lane read from the array into place as the first pass
// reaches them (while they are in cache), with the first pivot's swap of
// the middle pair and the last one made as they are read.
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
        const auto put = [&](std::size_t i, std::size_t source) {
            if (i < from || i >= to) return;
            const std::size_t at = start + source * inner;
            p.value[i] = values[at];
            p.position[i] = static_cast<double>(at);
        };
        put(swapped_a, swapped_b);
        put(swapped_b, swapped_a);
    }
};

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

void robust_select(const Pairs& p, std::size_t low, std::size_t end, std::size_t k) noexcept;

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

// Selection in linear time whatever the values: three-way partitions, so a
// block of equal values leaves the range in one pass, around the median of
// nine spread values; once the passes have cost a few times the range, around
// the median of medians instead.
void robust_select(const Pairs& p, std::size_t low, std::size_t end, std::size_t k) noexcept {
    constexpr std::size_t kShort = 16;
    constexpr std::size_t kSampledPasses = 4;
    const std::size_t budget = kSampledPasses * (end - low);
    std::size_t work = 0;
    while (end - low > kShort) {
        const std::size_t n = end - low;
        double pivot;
        if (work <= budget) {
            const std::size_t step = n / 9;
            const auto at = [&](std::size_t i) { return p.value[low + step / 2 + i * step]; };
            pivot = median_of_three(median_of_three(at(0), at(1), at(2)), median_of_three(at(3), at(4), at(5)),
                                    median_of_three(at(6), at(7), at(8)));
        } else {
            pivot = median_of_medians(p, low, end);
        }
        work += n;
        std::size_t less = low, i = low, greater = end;
        while (i < greater) {
            if (nan_last_less(p.value[i], pivot))
                p.swap(less++, i++);
            else if (nan_last_less(pivot, p.value[i]))
                p.swap(i, --greater);
            else
                ++i;
        }
        if (k < less)
            end = less;
        else if (k >= greater)
            low = greater;
        else
            return;
    }
    insertion_sort(p, low, end);
}

// The steps of the quickselect below whose pivot is not above `lowest`,
// which no pair of [low, high] is below, and which so only move the pivot
// to the front and take it from the range; the pivot of the first step is
// already at `high`. The pair at `high` stays in registers between steps.
// True when k has its pair; else the range is left with a pivot above
// `lowest` at `high`, for a pass.
bool skip_steps(const Pairs& p, std::size_t& low, std::size_t high, std::size_t k, double lowest) noexcept {
    double top_value = p.value[high], top_position = p.position[high];
    for (;;) {
        // Swap the front and `high`: the pivot lands at low, its place.
        const double front_value = p.value[low], front_position = p.position[low];
        p.value[low] = top_value;
        p.position[low] = top_position;
        top_value = front_value;
        top_position = front_position;
        if (low == k) break;
        if (++low == high) break;
        // The next step's pivot: the middle pair, swapped with `high`.
        const std::size_t mid = (low + high) / 2;
        const double mid_value = p.value[mid], mid_position = p.position[mid];
        p.value[mid] = top_value;
        p.position[mid] = top_position;
        top_value = mid_value;
        top_position = mid_position;
        if (nan_last_less(lowest, top_value)) {
            p.value[high] = top_value;
            p.position[high] = top_position;
            return false;
        }
    }
    p.value[high] = top_value;
    p.position[high] = top_position;
    return true;
}

// Places the k-th smallest pair of the lane's part [first, length) at k,
// smaller or equal ones before it and greater or equal ones after it, by the
// quickselect whose pivot is the middle pair, partitioned Lomuto's way.
// `floor`, when given, is a value no pair of the part is below.
//
// Two guards keep it linear without changing what it leaves where it is
// linear anyway. A pass whose pivot is not above the range's known floor
// finds nothing before the pivot, so it is skipped: the pass only moves the
// pivot, and a run of equal values costs one step per value, not a pass.
// And once the passes have cost many times the part (a pattern that defeats
// the middle pivot), the rest is selected in linear time by other pivots.
// `source`, when given, holds the lane still to be read: the first pass
// reads it.
void quickselect(const Pairs& p, std::size_t length, std::size_t first, std::size_t k, const double* floor,
                 const LaneSource* source) noexcept {
    // A random lane costs the quickselect about 2 to 3.5 passes over it.
    constexpr std::size_t kLiteralPasses = 8;
    constexpr std::size_t kLiteralSlack = 256;
    std::size_t low = first;
    std::size_t high = length - 1;
    const std::size_t budget = kLiteralPasses * (high - low + 1) + kLiteralSlack;
    std::size_t work = 0;
    bool has_floor = floor != nullptr;
    double lowest = has_floor ? *floor : 0.0;
    bool pivot_in_place = false;
    if (source != nullptr) {
        // The first pass, over the whole lane as it is read.
        const LaneSource& lane = *source;
        lane(p, high, high + 1);
        const double pivot = p.value[high];
        const auto fill = [&](std::size_t from, std::size_t to) { lane(p, from, std::min(to, high)); };
        work += high - low;
        const std::size_t s = std::isnan(pivot) ? lomuto_pass<true>(p, low, high, pivot, fill)
                                                : lomuto_pass<false>(p, low, high, pivot, fill);
        p.swap(s, high);
        if (s == k) return;
        if (s < k) {
            low = s + 1;
            has_floor = true;
            lowest = pivot;
        } else {
            high = s - 1;
        }
    }
    const auto filled = [](std::size_t, std::size_t) {};
    while (low < high) {
        if (!pivot_in_place) p.swap((low + high) / 2, high);
        pivot_in_place = false;
        const double pivot = p.value[high];
        if (has_floor && !nan_last_less(lowest, pivot)) {
            if (skip_steps(p, low, high, k, lowest)) return;
            pivot_in_place = true;
            continue;
        }
        work += high - low;
        if (work > budget) {
            robust_select(p, low, high + 1, k);
            return;
        }
        const std::size_t s = std::isnan(pivot) ? lomuto_pass<true>(p, low, high, pivot, filled)
                                                : lomuto_pass<false>(p, low, high, pivot, filled);
        p.swap(s, high);
        if (s == k) return;
        if (s < k) {
            low = s + 1;
            has_floor = true;
            lowest = pivot;
        } else {
            high = s - 1;
        }
    }
}

// Each k after the first is selected among the pairs after the previous k,
// all of which are at least its value, so every requested position keeps
// its value. The lane is read from `values` by the first pass.
void argpartition_lane(const Pairs& p, std::size_t length, const std::vector<std::size_t>& kth, const double* values,
                       std::size_t start, std::size_t inner) noexcept {
    if (length < 2 || kth.empty()) {
        const LaneSource as_it_is{values, start, inner, 0, 0};
        as_it_is(p, 0, length);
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

// ---------------------------------------------------------------- partition

// Scratch of unsigned keys (core/sort/keys.h), allocated once per call.
class KeyBuffer {
public:
    explicit KeyBuffer(std::size_t capacity) : keys_(new std::uint64_t[capacity + 1]) {}
    std::uint64_t* get() noexcept { return keys_.get(); }

private:
    std::unique_ptr<std::uint64_t[]> keys_;
};

// A requested value of a lane, by its key, with the counts of the lane's
// keys below it and equal to it.
struct Ranked {
    std::uint64_t key;
    std::size_t below;
    std::size_t equal;
};

// The sample that brackets the k-th key: this many keys, spread by a fixed
// sequence so that periodic lanes cannot line up with it.
constexpr std::size_t kSample = 2048;
// Below this length the keys are copied and selected in place.
constexpr std::size_t kCopySelect = 1 << 14;

// The k-th of n keys, and how many of them are below it and equal to it.
Ranked rank_in_keys(std::uint64_t* keys, std::size_t n, std::size_t k) {
    std::nth_element(keys, keys + k, keys + n);
    const std::uint64_t key = keys[k];
    std::size_t below = 0, equal = 0;
    for (std::size_t i = 0; i < n; ++i) {
        below += keys[i] < key;
        equal += keys[i] == key;
    }
    return {key, below, equal};
}

struct BracketCounts {
    std::size_t below, at_low, at_high, between;
};

// select_key's pass between two numbers, eight values at a time: the
// values strictly between them, compressed in registers, are stored (as
// their bits; the store takes any memory) by a masked store.
TH_TARGET_AVX512 BracketCounts bracket_avx512(const double* x, std::size_t n, double low, double high,
                                              std::uint64_t* scratch) noexcept {
    const __m512d lows = _mm512_set1_pd(low), highs = _mm512_set1_pd(high);
    const auto count = [](__mmask8 m) { return static_cast<std::size_t>(std::popcount(unsigned{m})); };
    BracketCounts c{0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        c.below += count(_mm512_cmp_pd_mask(values, lows, _CMP_LT_OQ));
        c.at_low += count(_mm512_cmp_pd_mask(values, lows, _CMP_EQ_OQ));
        c.at_high += count(_mm512_cmp_pd_mask(values, highs, _CMP_EQ_OQ));
        const __mmask8 inside = _mm512_cmp_pd_mask(values, lows, _CMP_GT_OQ) & _mm512_cmp_pd_mask(values, highs, _CMP_LT_OQ);
        const std::size_t m = count(inside);
        _mm512_mask_storeu_pd(scratch + c.between, static_cast<__mmask8>((1u << m) - 1),
                              _mm512_maskz_compress_pd(inside, values));
        c.between += m;
    }
    for (; i < n; ++i) {
        const double value = x[i];
        c.below += value < low;
        c.at_low += value == low;
        c.at_high += value == high;
        if (value > low && value < high) scratch[c.between++] = std::bit_cast<std::uint64_t>(value);
    }
    return c;
}

// The k-th smallest value of x[0, n), by its key. A sorted sample brackets
// it between two of its keys a and b; one pass counts the keys below a,
// equal to a, equal to b and above b, and collects those strictly between
// (a small share, also when values repeat); the answer is then a, b, or a
// selection among the collected keys. Should the bracket miss, the keys
// are copied and selected in full.
Ranked select_key(const double* x, std::size_t n, std::size_t k, std::uint64_t* scratch) {
    if (n <= kCopySelect) {
        for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
        return rank_in_keys(scratch, n, k);
    }
    std::uint64_t sample[kSample];
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const std::size_t stride = n / kSample;
    for (std::size_t i = 0; i < kSample; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        sample[i] = nan_last_key(x[i * stride + (state >> 33) % stride]);
    }
    th::sort::vector_sort(sample, kSample);
    // The rank of the k-th key in the sample is about k * kSample / n, give
    // or take sqrt(kSample) / 2; the bracket reaches four times that. Near
    // either end it reaches past the lane's extremes: key 0 belongs to no
    // double, and the largest key is NaN's, after all others.
    constexpr std::size_t kReach = 90;
    const auto rank = static_cast<std::size_t>(static_cast<double>(k) / static_cast<double>(n) * kSample);
    const std::uint64_t a = rank >= kReach ? sample[rank - kReach] : 0;
    const std::uint64_t b = rank + kReach < kSample ? sample[rank + kReach] : ~std::uint64_t{0};
    std::size_t below = 0, at_a = 0, at_b = 0, between = 0;
    if (a != 0 && b != ~std::uint64_t{0} && cpu::kHasAvx512) {
        const BracketCounts counts = bracket_avx512(x, n, value_of_key(a), value_of_key(b), scratch);
        below = counts.below;
        at_a = counts.at_low;
        at_b = counts.at_high;
        between = counts.between;
        for (std::size_t i = 0; i < between; ++i) scratch[i] = nan_last_key(std::bit_cast<double>(scratch[i]));
    } else if (a != 0 && b != ~std::uint64_t{0}) {
        // Both ends are numbers: the values compare as doubles (a NaN is
        // in no group it counts), and only the collected ones become keys.
        const double low = value_of_key(a), high = value_of_key(b);
        for (std::size_t i = 0; i < n; ++i) {
            const double value = x[i];
            below += value < low;
            at_a += value == low;
            at_b += value == high;
            scratch[between] = std::bit_cast<std::uint64_t>(value);
            between += (value > low) & (value < high);
        }
        for (std::size_t i = 0; i < between; ++i) scratch[i] = nan_last_key(std::bit_cast<double>(scratch[i]));
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = nan_last_key(x[i]);
            below += key < a;
            at_a += key == a;
            at_b += key == b;
            scratch[between] = key;
            between += (key > a) & (key < b);
        }
    }
    if (a == b) at_b = 0;
    if (k >= below) {
        const std::size_t r = k - below;
        if (r < at_a) return {a, below, at_a};
        if (r < at_a + between) {
            const Ranked inside = rank_in_keys(scratch, between, r - at_a);
            return {inside.key, below + at_a + inside.below, inside.equal};
        }
        if (r < at_a + between + at_b) return {b, below + at_a + between, at_b};
    }
    for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
    return rank_in_keys(scratch, n, k);
}

// Beyond this many requested positions a lane's keys are sorted once
// instead of selected position by position.
constexpr std::size_t kSelectEach = 8;
// With AVX-512 the passes of a selection and a split are short enough
// for this many.
constexpr std::size_t kSelectEachVector = 16;

// The distinct values at the requested positions of a lane's NaN-last
// order, ascending.
void kth_values(const double* x, std::size_t n, const std::vector<std::size_t>& kth, std::uint64_t* scratch,
                std::vector<Ranked>& out) {
    out.clear();
    if (kth.size() > (cpu::kHasAvx512 ? kSelectEachVector : kSelectEach)) {
        for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
        th::sort::vector_sort(scratch, n);
        for (std::size_t k : kth) {
            const auto first = std::lower_bound(scratch, scratch + n, scratch[k]) - scratch;
            const auto last = std::upper_bound(scratch + k, scratch + n, scratch[k]) - scratch;
            out.push_back({scratch[k], static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)});
        }
    } else {
        for (std::size_t k : kth) {
            // A k within the previous value's block has that value.
            if (!out.empty() && k < out.back().below + out.back().equal) continue;
            out.push_back(select_key(x, n, k, scratch));
        }
    }
    out.erase(std::unique(out.begin(), out.end(), [](const Ranked& p, const Ranked& q) { return p.key == q.key; }),
              out.end());
}

// The split around one value, eight values at a time: each group's share
// of the eight, compressed in registers, goes to its end by a masked store.
TH_TARGET_AVX512 void split_three_avx512(const double* x, std::size_t n, const Ranked& v, double* out) noexcept {
    const bool nan = v.key == ~std::uint64_t{0};
    const __m512d value = _mm512_set1_pd(value_of_key(v.key));
    std::size_t to_smaller = 0, to_equal = v.below, to_rest = v.below + v.equal;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        const __mmask8 smaller =
            nan ? _mm512_cmp_pd_mask(values, values, _CMP_ORD_Q) : _mm512_cmp_pd_mask(values, value, _CMP_LT_OQ);
        const __mmask8 equal =
            nan ? _mm512_cmp_pd_mask(values, values, _CMP_UNORD_Q) : _mm512_cmp_pd_mask(values, value, _CMP_EQ_OQ);
        const auto rest = static_cast<__mmask8>(~(smaller | equal));
        const auto count = [](__mmask8 group) { return static_cast<unsigned>(std::popcount(unsigned{group})); };
        const unsigned smaller_count = count(smaller), equal_count = count(equal), rest_count = count(rest);
        _mm512_mask_storeu_pd(out + to_smaller, static_cast<__mmask8>((1u << smaller_count) - 1),
                              _mm512_maskz_compress_pd(smaller, values));
        _mm512_mask_storeu_pd(out + to_equal, static_cast<__mmask8>((1u << equal_count) - 1),
                              _mm512_maskz_compress_pd(equal, values));
        _mm512_mask_storeu_pd(out + to_rest, static_cast<__mmask8>((1u << rest_count) - 1),
                              _mm512_maskz_compress_pd(rest, values));
        to_smaller += smaller_count;
        to_equal += equal_count;
        to_rest += rest_count;
    }
    const double v_value = value_of_key(v.key);
    for (; i < n; ++i) {
        const double y = x[i];
        const bool is_smaller = nan ? y == y : y < v_value;
        const bool is_equal = nan ? y != y : y == v_value;
        out[is_smaller ? to_smaller++ : is_equal ? to_equal++ : to_rest++] = y;
    }
}

// The lane after a split around each requested value in turn: a split
// around a later, greater value keeps everything up to the earlier value's
// block and splits only what follows it, so the lane ends as the values
// grouped by where their key falls among the requested keys w (below w1,
// equal to w1, between w1 and w2, ...), each group in lane order. Group g
// of a key is the count of w below it plus the count of w not above it.
// (A NaN value's group holds every NaN; by the keys it comes after the
// numbers and before an empty group of greater ones, the same place.)
//
// On AVX-512 a few values split the lane as the steps do, one value after
// the other, each splitting what follows the previous value's block (into
// `spare` and back), since the vector split takes three groups at a time.
void split_lane(const double* x, std::size_t n, const std::vector<Ranked>& w, double* out,
                std::vector<std::size_t>& starts, std::unique_ptr<double[]>& spare) {
    if (cpu::kHasAvx512 && w.size() <= kSelectEachVector) {
        split_three_avx512(x, n, w[0], out);
        for (std::size_t j = 1; j < w.size(); ++j) {
            const std::size_t done = w[j - 1].below + w[j - 1].equal;
            if (!spare) spare.reset(new double[n]);
            split_three_avx512(out + done, n - done, {w[j].key, w[j].below - done, w[j].equal}, spare.get());
            std::copy(spare.get(), spare.get() + (n - done), out + done);
        }
        return;
    }
    if (w.size() == 1) {
        // Three groups, their ends kept in registers and chosen by masks,
        // not branches: on unordered lanes the group is a guess. The
        // values compare as doubles, a NaN value by its NaN-ness.
        const double v = value_of_key(w[0].key);
        const bool nan = w[0].key == ~std::uint64_t{0};
        std::size_t to_smaller = 0, to_equal = w[0].below, to_rest = w[0].below + w[0].equal;
        for (std::size_t i = 0; i < n; ++i) {
            const double value = x[i];
            const std::size_t smaller_mask = 0 - std::size_t{nan ? value == value : value < v};
            const std::size_t equal_mask = 0 - std::size_t{nan ? value != value : value == v};
            const std::size_t rest_mask = ~(smaller_mask | equal_mask);
            out[(to_smaller & smaller_mask) | (to_equal & equal_mask) | (to_rest & rest_mask)] = value;
            to_smaller -= smaller_mask;
            to_equal -= equal_mask;
            to_rest -= rest_mask;
        }
        return;
    }
    starts.clear();
    std::size_t taken = 0;
    for (const Ranked& r : w) {
        starts.push_back(taken);  // between the previous value and this one
        starts.push_back(r.below);  // equal to this one
        taken = r.below + r.equal;
    }
    starts.push_back(taken);
    const std::size_t m = w.size();
    if (m > kSelectEach) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key = nan_last_key(x[i]);
            const auto lower = std::partition_point(w.begin(), w.end(), [&](const Ranked& r) { return r.key < key; });
            const auto upper = std::partition_point(lower, w.end(), [&](const Ranked& r) { return r.key <= key; });
            out[starts[static_cast<std::size_t>((lower - w.begin()) + (upper - w.begin()))]++] = x[i];
        }
        return;
    }
    // A few values: the group by counting compares, not by searching (a
    // search's branches are guesses on unordered lanes).
    std::uint64_t keys[kSelectEach];
    for (std::size_t j = 0; j < m; ++j) keys[j] = w[j].key;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = nan_last_key(x[i]);
        std::size_t group = 0;
        for (std::size_t j = 0; j < m; ++j) group += std::size_t{keys[j] < key} + std::size_t{keys[j] <= key};
        out[starts[group]++] = x[i];
    }
}

// Whether a lane is in the NaN-last order already, when every split leaves
// it as it is. Read in blocks, leaving at the first block out of order.
TH_TARGET_AVX512 std::size_t in_order_avx512(const double* x, std::size_t n) noexcept {
    std::size_t i = 1;
    for (; i + 8 <= n; i += 8) {
        const __m512d now = _mm512_loadu_pd(x + i), before = _mm512_loadu_pd(x + i - 1);
        const __mmask8 descent = _mm512_cmp_pd_mask(now, before, _CMP_LT_OQ) |
                                 (_mm512_cmp_pd_mask(before, before, _CMP_UNORD_Q) & _mm512_cmp_pd_mask(now, now, _CMP_ORD_Q));
        if (descent) return 0;
    }
    return i;
}

bool in_order(const double* x, std::size_t n) noexcept {
    constexpr std::size_t kBlock = 256;
    std::size_t from = 1;
    if (cpu::kHasAvx512 && (from = in_order_avx512(x, n)) == 0) return false;
    for (std::size_t i = from; i < n; i += kBlock) {
        bool descent = false;
        const std::size_t end = std::min(i + kBlock, n);
        // nan_last_less(x[j], x[j - 1]), in operators a compiler vectorises.
        for (std::size_t j = i; j < end; ++j)
            descent |= (x[j] < x[j - 1]) | ((x[j - 1] != x[j - 1]) & (x[j] == x[j]));
        if (descent) return false;
    }
    return true;
}

const double* row_major_values(const ArrayView& view, F64Array& copy) {
    if (is_row_major(view.shape, view.strides)) return view.origin;
    copy = F64Array::from_view(view);
    return copy.origin();
}

}  // namespace

F64Array partition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    // No lanes, no scratch: an axis of an empty array may be 2**62 long, and
    // an empty axis may have 2**62 empty lanes beside it.
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = row_major_values(view, copy);
    double* data = out.origin();
    const AxisSplit split = split_at_axis(view.shape, axis);
    if (kth.empty()) {
        std::copy(values, values + out.size(), data);
        return out;
    }
    LaneReader lanes(values, split);
    const bool strided = split.inner != 1;
    std::unique_ptr<double[]> lane_out(strided ? new double[split.length] : nullptr);
    KeyBuffer scratch(split.length);
    std::vector<Ranked> w;
    std::vector<std::size_t> starts;
    std::unique_ptr<double[]> spare;
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        const double* x = lanes.read(start);
        double* to = strided ? lane_out.get() : data + start;
        if (in_order(x, split.length)) {
            std::copy(x, x + split.length, to);
        } else {
            kth_values(x, split.length, kth, scratch.get(), w);
            split_lane(x, split.length, w, to, starts, spare);
        }
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) data[start + i * split.inner] = to[i];
    }
    return out;
}

F64Array argpartition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    double* to = out.origin();
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = row_major_values(view, copy);
    const AxisSplit split = split_at_axis(view.shape, axis);
    // Along the last axis the positions move in the result itself.
    const bool strided = split.inner != 1;
    std::unique_ptr<double[]> lane_values(new double[split.length]);
    std::unique_ptr<double[]> lane_positions(strided ? new double[split.length] : nullptr);
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        const Pairs p{lane_values.get(), strided ? lane_positions.get() : to + start};
        argpartition_lane(p, split.length, kth, values, start, split.inner);
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) to[start + i * split.inner] = p.position[i];
    }
    return out;
}

}  // namespace th::sorting
