// argpartition: each lane's positions as the quickselect leaves them.
#include "sorting/partition_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/axis.h"
#include "core/cpu_features.h"
#include "core/sort/keys.h"
#include "core/storage.h"
#include "sorting/compress_kernels.h"

namespace th::sorting {
namespace {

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

// One step of the Lomuto pass, for the pair at m: the front's new end.
inline std::size_t lomuto_step(const Pairs& p, std::size_t s, std::size_t m, double pivot, bool nan_pivot) noexcept {
    const double x = p.value[m];
    if (!(nan_pivot ? x == x : x < pivot)) return s;
    p.swap(s, m);
    return s + 1;
}

// For each mask of eight lanes, the two-source lane indices of the
// moves of a step on AVX-512 (see StepLanesAvx512): one permutation each,
// where a compress or an expand takes two on the shuffle port.
struct StepIndices {
    alignas(64) std::int64_t gather[256][8];
    alignas(64) std::int64_t spread[256][8];
    alignas(64) std::int64_t shift[9][8];
};

constexpr StepIndices make_step_indices() {
    StepIndices t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned taken = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            t.gather[mask][lane] = lane;
            t.spread[mask][lane] = lane;
            if (mask >> lane & 1) t.spread[mask][lane] = 8 + taken++;
        }
        taken = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (mask >> lane & 1) t.gather[mask][taken++] = 8 + lane;
    }
    for (unsigned c = 0; c <= 8; ++c)
        for (unsigned lane = 0; lane < 8; ++lane) t.shift[c][lane] = lane + c;
    return t;
}

inline constexpr StepIndices kStepIndices = make_step_indices();

// The vector kinds of lomuto_steps: the width, the pairs of a vector before
// the pivot as bits, and the moves of a step (see there).
struct StepLanesAvx512 {
    using Vec = __m512d;
    static constexpr unsigned kLanes = 8;
    // Those of a vector before the pivot, as the step's moves take them.
    using Before = unsigned;
    static unsigned bits(Before before) noexcept { return before; }

    TH_TARGET_AVX512 static Vec load(const double* a) noexcept { return _mm512_loadu_pd(a); }
    TH_TARGET_AVX512 static void store(double* a, Vec v) noexcept { _mm512_storeu_pd(a, v); }
    TH_TARGET_AVX512 static Vec broadcast(double x) noexcept { return _mm512_set1_pd(x); }
    // first, first + 1, ... (exact below 2**53).
    TH_TARGET_AVX512 static Vec count_up(double first) noexcept {
        return _mm512_add_pd(_mm512_set1_pd(first), _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    }
    TH_TARGET_AVX512 static Before before(Vec x, Vec pivots, bool nan_pivot) noexcept {
        return nan_pivot ? _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q) : _mm512_cmp_pd_mask(x, pivots, _CMP_LT_OQ);
    }
    // The lanes of `before` of x compressed to the first `count`, the
    // others front's own.
    TH_TARGET_AVX512 static Vec gather(Vec front, unsigned before, unsigned, Vec x) noexcept {
        return _mm512_permutex2var_pd(front, _mm512_load_si512(kStepIndices.gather[before]), x);
    }
    // Front's first lanes spread to the lanes of `before`, in order, the
    // others x's own.
    TH_TARGET_AVX512 static Vec spread(Vec x, unsigned before, Vec front) noexcept {
        return _mm512_permutex2var_pd(x, _mm512_load_si512(kStepIndices.spread[before]), front);
    }
    // Lane j: lane j + count of front and `after` laid end to end.
    TH_TARGET_AVX512 static Vec shift(Vec front, Vec after, unsigned count) noexcept {
        return _mm512_permutex2var_pd(front, _mm512_load_si512(kStepIndices.shift[count]), after);
    }
    // The steps for the eight pairs after a front of g < c pairs at s (c:
    // those of the eight before the pivot, marked in `before`; when g is 0
    // the first of the eight is not before it). The front then acts as a
    // queue: each pair before the pivot goes to the front's end and the
    // front's first pair to its place, each other pair joins the front.
    // Laid out as the window w of the front and the eight, the front's pairs
    // after the steps are what its queue T holds from index c on, where T
    // starts as the window and the eight's lane i appends w[g + i], or for a
    // pair before the pivot T[r] (r: those before it among the eight); those
    // references resolve by pointer jumping, at most eight deep.
    // (Every such case: true.)
    TH_TARGET_AVX512 static bool short_front(const Pairs& p, std::size_t s, unsigned g, unsigned before) noexcept {
        const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const auto in_window = static_cast<__mmask16>(before << g);
        __m512i source = _mm512_mask_expand_epi32(iota, in_window, iota);
        for (int jump = 0; jump < 3; ++jump) source = _mm512_maskz_permutexvar_epi32(0xFFFF, source, source);
        // Those before the pivot first, in their order, then the queue.
        const __m512i index = _mm512_mask_compress_epi32(source, in_window, iota);
        // Each index twice, as the low half of a 64-bit index (the high half
        // is not read). The masked forms, every lane set, since the plain
        // ones start from an undefined register the compiler takes for unset.
        const __m512i low = _mm512_maskz_permutexvar_epi32(
            0xFFFF, _mm512_set_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0), index);
        const __m512i high = _mm512_maskz_permutexvar_epi32(
            0xFFFF, _mm512_set_epi32(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8), index);
        const auto tail = static_cast<__mmask8>((1u << g) - 1);
        for (double* a : {p.value, p.position}) {
            const __m512d first = _mm512_loadu_pd(a + s), rest = _mm512_maskz_loadu_pd(tail, a + s + 8);
            _mm512_storeu_pd(a + s, _mm512_permutex2var_pd(first, low, rest));
            _mm512_mask_storeu_pd(a + s + 8, tail, _mm512_permutex2var_pd(first, high, rest));
        }
        return true;
    }
};

// StepLanesAvx512's moves on AVX2, four lanes, compress and expand made of
// permutations (sorting/compress_kernels.h).
struct StepLanesAvx2 {
    using Vec = __m256d;
    static constexpr unsigned kLanes = 4;
    // The compare's lanes beside their bits: the blends take the lanes.
    struct Before {
        __m256d lanes;
        unsigned bits;
    };
    static unsigned bits(Before before) noexcept { return before.bits; }

    TH_TARGET_AVX2 static Vec load(const double* a) noexcept { return _mm256_loadu_pd(a); }
    TH_TARGET_AVX2 static void store(double* a, Vec v) noexcept { _mm256_storeu_pd(a, v); }
    TH_TARGET_AVX2 static Vec broadcast(double x) noexcept { return _mm256_set1_pd(x); }
    TH_TARGET_AVX2 static Vec count_up(double first) noexcept {
        return _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    }
    TH_TARGET_AVX2 static Before before(Vec x, Vec pivots, bool nan_pivot) noexcept {
        const __m256d lanes = nan_pivot ? _mm256_cmp_pd(x, x, _CMP_ORD_Q) : _mm256_cmp_pd(x, pivots, _CMP_LT_OQ);
        return {lanes, detail::lanes_of(lanes)};
    }
    TH_TARGET_AVX2 static Vec gather(Vec front, Before before, unsigned count, Vec x) noexcept {
        return _mm256_blendv_pd(front, detail::compress4(x, before.bits),
                                _mm256_castsi256_pd(detail::first_lanes(count)));
    }
    TH_TARGET_AVX2 static Vec spread(Vec x, Before before, Vec front) noexcept {
        return _mm256_blendv_pd(x, detail::expand4(front, before.bits), before.lanes);
    }
    TH_TARGET_AVX2 static Vec shift(Vec front, Vec after, unsigned count) noexcept {
        const __m256d kept = _mm256_castsi256_pd(detail::first_lanes(4 - count));
        return _mm256_blendv_pd(detail::rotate4(after, count), detail::rotate4(front, count), kept);
    }
    // (None here: those steps go one by one.)
    static bool short_front(const Pairs&, std::size_t, unsigned, Before) noexcept { return false; }
};

// The template takes and returns vectors of S, which would change its
// calling convention were it ever called, not inlined, from code without
// S's instruction set; it is always inlined into the functions below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The steps of the Lomuto pass for the pairs at [m, end), the front ending
// at s, a vector at a time: the pairs before the pivot among a vector (c of
// them) go to the front's end in their order, and the c pairs they displace
// there, in their order, to their places, which is what the steps one by
// one do as long as the front's end is c or more places before m (else
// S::short_front makes them where it can, else they go one by one). Returns the front's
// new end.
//
// The vector of pairs at the front's end stays in registers from one step
// to the next while the front lies two vectors or more back: the next one
// is this shifted by c and the c read after it, read before the step's
// stores. Reading them back after a store that covers part of them would
// wait for the store.
//
// With a `lane` (the pairs from m on not yet read), the values come from it
// and the positions count up from its `first_position`; a step that stores
// the whole vector at m anyway writes them there no sooner, the others
// first.
template <class S>
[[gnu::always_inline]] inline std::size_t lomuto_steps(const Pairs& p, std::size_t s, std::size_t m,
                                                       std::size_t end, double pivot, bool nan_pivot,
                                                       const double* lane, double first_position) noexcept {
    using Vec = typename S::Vec;
    constexpr unsigned kLanes = S::kLanes;
    double* const value = p.value;
    double* const position = p.position;
    const Vec pivots = S::broadcast(pivot);
    bool have_front = false;
    Vec front_values = S::broadcast(0.0), front_positions = S::broadcast(0.0);
    while (m < end) {
        if (lane && m + kLanes > end) {
            for (std::size_t i = m; i < end; ++i) {
                value[i] = lane[i];
                position[i] = first_position + static_cast<double>(i);
            }
            lane = nullptr;
        }
        if (m + kLanes <= end) {
            const Vec x = lane ? S::load(lane + m) : S::load(value + m);
            const typename S::Before before = S::before(x, pivots, nan_pivot);
            const unsigned bits = S::bits(before);
            const auto count = static_cast<unsigned>(std::popcount(bits));
            if (lane) {
                // Stored first unless the moves below store the whole
                // vector at m without reading it there.
                const bool moves = count != 0 && !(s == m && count == kLanes) && s + count <= m;
                if (!(moves && (have_front || s + kLanes <= m))) {
                    S::store(value + m, x);
                    S::store(position + m, S::count_up(first_position + static_cast<double>(m)));
                }
            }
            if (count == 0 || (s == m && count == kLanes)) {
                // None before the pivot, or no front between those before
                // it and its end: every pair stays.
                have_front = have_front && count == 0;
                s += count;
                m += kLanes;
                continue;
            }
            if (s + count <= m) {
                const Vec at = lane ? S::count_up(first_position + static_cast<double>(m)) : S::load(position + m);
                if (!have_front) {
                    front_values = S::load(value + s);
                    front_positions = S::load(position + s);
                }
                const bool ahead = s + 2 * kLanes <= m;
                Vec next_values = front_values, next_positions = front_positions;
                if (ahead) {
                    next_values = S::shift(front_values, S::load(value + s + kLanes), count);
                    next_positions = S::shift(front_positions, S::load(position + s + kLanes), count);
                }
                // The pairs before the pivot, compressed in registers, then
                // the rest of the front's vector as it was; the vector at m
                // after (the two may overlap when the front is short).
                S::store(value + s, S::gather(front_values, before, count, x));
                S::store(position + s, S::gather(front_positions, before, count, at));
                S::store(value + m, S::spread(x, before, front_values));
                S::store(position + m, S::spread(at, before, front_positions));
                front_values = next_values;
                front_positions = next_positions;
                have_front = ahead;
                s += count;
                m += kLanes;
                continue;
            }
            have_front = false;
            if (count == kLanes) {
                // A run below the pivot past a short front of g pairs: the
                // steps move the run g places down and the front's pairs,
                // taking turns, after it. The front waits in registers.
                const auto g = static_cast<unsigned>(m - s);
                alignas(64) double front_value[kLanes], front_position[kLanes];
                S::store(front_value, S::load(value + s));
                S::store(front_position, S::load(position + s));
                std::size_t run = 0;
                Vec next = x;
                for (;;) {
                    S::store(value + s, next);
                    S::store(position + s,
                             lane ? S::count_up(first_position + static_cast<double>(m)) : S::load(position + m));
                    s += kLanes;
                    m += kLanes;
                    run += kLanes;
                    if (m + kLanes > end) break;
                    next = lane ? S::load(lane + m) : S::load(value + m);
                    if (S::bits(S::before(next, pivots, nan_pivot)) != (1u << kLanes) - 1) break;
                }
                const auto turned = static_cast<unsigned>(run % g);
                for (unsigned i = 0; i < g; ++i) {
                    const unsigned from = i + turned < g ? i + turned : i + turned - g;
                    value[s + i] = front_value[from];
                    position[s + i] = front_position[from];
                }
                continue;
            }
            if (s == m && (bits & 1u)) {
                // The leading pairs before the pivot stay where they are.
                const auto leading = static_cast<unsigned>(std::countr_one(bits));
                s += leading;
                m += leading;
                continue;
            }
            if (S::short_front(p, s, static_cast<unsigned>(m - s), before)) {
                s += count;
                m += kLanes;
                continue;
            }
        }
        s = lomuto_step(p, s, m++, pivot, nan_pivot);
        have_front = false;
    }
    return s;
}

#pragma GCC diagnostic pop

TH_TARGET_AVX512 std::size_t lomuto_steps_avx512(const Pairs& p, std::size_t s, std::size_t m, std::size_t end,
                                                 double pivot, bool nan_pivot, const double* lane,
                                                 double first_position) noexcept {
    return lomuto_steps<StepLanesAvx512>(p, s, m, end, pivot, nan_pivot, lane, first_position);
}

TH_TARGET_AVX2 std::size_t lomuto_steps_avx2(const Pairs& p, std::size_t s, std::size_t m, std::size_t end,
                                             double pivot, bool nan_pivot, const double* lane,
                                             double first_position) noexcept {
    return lomuto_steps<StepLanesAvx2>(p, s, m, end, pivot, nan_pivot, lane, first_position);
}

// One pass of the Lomuto partition over [low, high) around `pivot`: the
// pairs before it move to the front in their order, each swapped with the
// pair at the front's end. Branch-free, since on unordered lanes the test is
// a coin toss: every step stores the pair and the front's end, each where
// it goes or back where it was, the addresses chosen by masks (a compiler
// turns a choice between two values into a branch). The front's end stays
// in registers, and its successor is read before the stores, so that no
// step waits for the previous step's stores.
// A first pass's lane along the last axis, read by the vector steps
// themselves (see lomuto_steps) but in the block of the pair that the first
// pivot's swap changed; none otherwise.
struct LaneRun {
    const double* lane = nullptr;
    double first_position = 0.0;
    std::size_t swapped = 0;
};

template <bool kNanPivot, typename Fill>
std::size_t lomuto_pass(const Pairs& p, std::size_t low, std::size_t high, double pivot, Fill&& fill,
                        const LaneRun& run = {}) noexcept {
    using Bits = std::uint64_t;
    double* const value = p.value;
    double* const position = p.position;
    std::size_t s = low;
    // The pass runs in blocks, each filled (when the lane is read as it
    // goes) up to one pair past its end, which a step may read.
    constexpr std::size_t kBlock = 2048;
    fill(low, low + 1);
    if (cpu::kHasAvx2) {
        const auto steps = cpu::kHasAvx512 ? lomuto_steps_avx512 : lomuto_steps_avx2;
        for (std::size_t block = low; block < high; block += kBlock) {
            const std::size_t end = std::min(block + kBlock, high);
            if (run.lane && (run.swapped < block || run.swapped > end)) {
                s = steps(p, s, block, end, pivot, kNanPivot, run.lane, run.first_position);
                fill(end, end + 1);
                continue;
            }
            fill(block + 1, end + 1);
            s = steps(p, s, block, end, pivot, kNanPivot, nullptr, 0.0);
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
// LaneSource's reading of a lane along the last axis, eight at a time up
// to a multiple of eight: the positions count up as doubles (exact), since
// a conversion from integers has no vector instruction below AVX-512.
// Returns where it stopped.
TH_TARGET_AVX512 std::size_t read_run_avx512(const Pairs& p, const double* lane, double first_position,
                                             std::size_t from, std::size_t to) noexcept {
    __m512d at = _mm512_add_pd(_mm512_set1_pd(first_position + static_cast<double>(from)),
                               _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    const __m512d eight = _mm512_set1_pd(8.0);
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
        _mm512_storeu_pd(p.value + i, _mm512_loadu_pd(lane + i));
        _mm512_storeu_pd(p.position + i, at);
        at = _mm512_add_pd(at, eight);
    }
    return i;
}

// read_run_avx512 on AVX2, four at a time.
TH_TARGET_AVX2 std::size_t read_run_avx2(const Pairs& p, const double* lane, double first_position, std::size_t from,
                                         std::size_t to) noexcept {
    __m256d at = _mm256_add_pd(_mm256_set1_pd(first_position + static_cast<double>(from)),
                               _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    const __m256d four = _mm256_set1_pd(4.0);
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        _mm256_storeu_pd(p.value + i, _mm256_loadu_pd(lane + i));
        _mm256_storeu_pd(p.position + i, at);
        at = _mm256_add_pd(at, four);
    }
    return i;
}

struct LaneSource {
    const double* values;
    std::size_t start;
    std::size_t inner;
    std::size_t swapped_a;
    std::size_t swapped_b;

    void operator()(const Pairs& p, std::size_t from, std::size_t to) const noexcept {
        std::size_t i = from;
        if (inner == 1 && cpu::kHasAvx2) {
            const auto read_run = cpu::kHasAvx512 ? read_run_avx512 : read_run_avx2;
            i = read_run(p, values + start, static_cast<double>(start), from, to);
        }
        for (; i < to; ++i) {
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

// The pairs of [low, end) before `pivot` (for a NaN pivot, every number)
// moved to the front by a Lomuto pass; returns the front's end.
std::size_t move_before(const Pairs& p, std::size_t low, std::size_t end, double pivot) noexcept {
    const auto read = [](std::size_t, std::size_t) {};
    const bool nan_pivot = std::isnan(pivot);
    // The pass takes [low, last) and reads the pair at `last`, then a step
    // of its own takes that pair.
    const std::size_t last = end - 1;
    std::size_t s = nan_pivot ? lomuto_pass<true>(p, low, last, pivot, read)
                              : lomuto_pass<false>(p, low, last, pivot, read);
    const double x = p.value[last];
    if (nan_pivot ? x == x : x < pivot) p.swap(s++, last);
    return s;
}

// The pairs of [from, to) not above `top` moved to the front; returns the
// front's end.
std::size_t move_not_above(const Pairs& p, std::size_t from, std::size_t to, double top) noexcept {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (std::isnan(top)) return to;
    return move_before(p, from, to, top == kInf ? std::numeric_limits<double>::quiet_NaN() : std::nextafter(top, kInf));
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
[[gnu::noinline]] bool bracket(const Pairs& p, std::size_t& low, std::size_t& end, std::size_t k,
                               std::size_t& work) noexcept {
    constexpr std::size_t kSample = 4096;
    constexpr std::size_t kMargin = 128;  // four standard deviations of the sample's rank, or more
    const std::size_t step = (end - low) / kSample;
    double sample[kSample];
    for (std::size_t i = 0; i < kSample; ++i) sample[i] = p.value[low + step / 2 + i * step];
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
            const std::size_t upto = move_not_above(p, low, end, top);
            if (k >= upto) {
                low = upto;
                return false;
            }
            end = upto;
        } else {
            const std::size_t from = move_before(p, low, end, bottom);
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
void robust_select(const Pairs& p, std::size_t low, std::size_t end, std::size_t k) noexcept {
    constexpr std::size_t kShort = 16;
    constexpr std::size_t kSampledPasses = 4;
    const std::size_t budget = kSampledPasses * (end - low);
    constexpr std::size_t kBracketed = std::size_t{1} << 16;
    std::size_t work = 0;
    bool bracketing = true;
    while (end - low > kShort) {
        const std::size_t n = end - low;
        if (bracketing && n >= kBracketed && work <= budget) {
            if (bracket(p, low, end, k, work)) return;
            bracketing = end - low <= n / 2;
            continue;
        }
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
        const std::size_t less = move_before(p, low, end, pivot);
        if (k < less) {
            end = less;
            continue;
        }
        if (!std::isnan(pivot)) work += end - less;
        const std::size_t greater = move_not_above(p, less, end, pivot);
        if (k < greater) return;
        low = greater;
    }
    insertion_sort(p, low, end);
}

// The vector kinds of skip_runs: those of lomuto_steps, with lane moves on
// a vector of pairs' values or positions and the lanes above the range's
// floor.
struct SkipLanesAvx512 : StepLanesAvx512 {
    // Above the floor: greater, or a NaN (for a floor that is a number).
    TH_TARGET_AVX512 static bool any_above(Vec x, Vec floors) noexcept {
        return _mm512_cmp_pd_mask(x, floors, _CMP_NLE_UQ) != 0;
    }
    // The even and the odd lanes of `first` and `second` laid end to end.
    TH_TARGET_AVX512 static Vec evens(Vec first, Vec second) noexcept {
        return _mm512_permutex2var_pd(first, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), second);
    }
    TH_TARGET_AVX512 static Vec odds(Vec first, Vec second) noexcept {
        return _mm512_permutex2var_pd(first, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), second);
    }
    // `top`, then the lanes of x but its last.
    TH_TARGET_AVX512 static Vec shift_in(Vec x, double top) noexcept {
        return _mm512_permutex2var_pd(x, _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 8), _mm512_set1_pd(top));
    }
    // The lanes of `even` and `odd` taking turns: the first half, the second.
    TH_TARGET_AVX512 static Vec interleave_first(Vec even, Vec odd) noexcept {
        return _mm512_permutex2var_pd(even, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), odd);
    }
    TH_TARGET_AVX512 static Vec interleave_second(Vec even, Vec odd) noexcept {
        return _mm512_permutex2var_pd(even, _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4), odd);
    }
};

struct SkipLanesAvx2 : StepLanesAvx2 {
    TH_TARGET_AVX2 static bool any_above(Vec x, Vec floors) noexcept {
        return _mm256_movemask_pd(_mm256_cmp_pd(x, floors, _CMP_NLE_UQ)) != 0;
    }
    // (unpacklo gives lanes 0, 4, 2, 6; the permutation orders them.)
    TH_TARGET_AVX2 static Vec evens(Vec first, Vec second) noexcept {
        return _mm256_permute4x64_pd(_mm256_unpacklo_pd(first, second), 0xD8);
    }
    TH_TARGET_AVX2 static Vec odds(Vec first, Vec second) noexcept {
        return _mm256_permute4x64_pd(_mm256_unpackhi_pd(first, second), 0xD8);
    }
    TH_TARGET_AVX2 static Vec shift_in(Vec x, double top) noexcept {
        return _mm256_blend_pd(_mm256_permute4x64_pd(x, 0x93), _mm256_set1_pd(top), 0x1);
    }
    TH_TARGET_AVX2 static Vec interleave_first(Vec even, Vec odd) noexcept {
        return _mm256_permute2f128_pd(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd), 0x20);
    }
    TH_TARGET_AVX2 static Vec interleave_second(Vec even, Vec odd) noexcept {
        return _mm256_permute2f128_pd(_mm256_unpacklo_pd(even, odd), _mm256_unpackhi_pd(even, odd), 0x31);
    }
};

// Where skip_runs stopped, and the pivot then.
struct SkipRun {
    std::size_t low;
    double top_value;
    double top_position;
};

// skip_steps a vector of step pairs at a time, each pair of steps sharing
// its middle place: in a run from `low` (the middle at `mid`), step pair j
// puts the pivot at low + 2j, the middle pair mid + j at low + 2j + 1 and
// the pair from there at mid + j, and takes the pair from low + 2j as the
// next pivot. So, for a vector of pairs at once: the even places of the
// two vectors from low shift up by one, the pivot entering, and the odd
// ones trade with the vector at the middle. Runs while every pair so taken
// is not above `lowest`, k lies past the two vectors and they
// lie before the middle.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
template <class S>
[[gnu::always_inline]] inline SkipRun skip_runs(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                                double lowest, double top_value, double top_position) noexcept {
    using Vec = typename S::Vec;
    constexpr std::size_t kSpan = 2 * S::kLanes;
    std::size_t mid = (low + 1 + high) / 2;
    const Vec floors = S::broadcast(lowest);
    const bool nan_floor = std::isnan(lowest);  // nothing is above it
    while (low + kSpan <= mid && low + kSpan <= k) {
        if (!nan_floor && (S::any_above(S::load(p.value + mid), floors) ||
                           S::any_above(S::evens(S::load(p.value + low), S::load(p.value + low + S::kLanes)),
                                        floors)))
            break;
        double* const arrays[2] = {p.value, p.position};
        double* const tops[2] = {&top_value, &top_position};
        for (int a = 0; a < 2; ++a) {
            double* const x = arrays[a];
            const Vec first = S::load(x + low), second = S::load(x + low + S::kLanes);
            const Vec at_middle = S::load(x + mid);
            const Vec shifted = S::shift_in(S::evens(first, second), *tops[a]);
            const double next_top = x[low + kSpan - 2];
            S::store(x + low, S::interleave_first(shifted, at_middle));
            S::store(x + low + S::kLanes, S::interleave_second(shifted, at_middle));
            S::store(x + mid, S::odds(first, second));
            *tops[a] = next_top;
        }
        low += kSpan;
        mid += S::kLanes;
    }
    return {low, top_value, top_position};
}
#pragma GCC diagnostic pop

TH_TARGET_AVX512 SkipRun skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                         double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx512>(p, low, high, k, lowest, top_value, top_position);
}

TH_TARGET_AVX2 SkipRun skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                     double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx2>(p, low, high, k, lowest, top_value, top_position);
}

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
    const std::size_t span = cpu::kHasAvx512 ? 16 : 8;
    const auto settle = [&] {
        if (held == kNone) return;
        p.value[held] = held_value;
        p.position[held] = held_position;
    };
    for (;;) {
        // A pair of steps sharing the middle place starts here (see
        // skip_runs): the middle moves on after the next step.
        if (cpu::kHasAvx2 && ((low + 1 + high) & 1) == 0 && low + span <= k &&
            low + span <= (low + 1 + high) / 2) {
            settle();
            held = kNone;
            const SkipRun run = (cpu::kHasAvx512 ? skip_runs_avx512 : skip_runs_avx2)(p, low, high, k, lowest,
                                                                                      top_value, top_position);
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

// Places the k-th smallest pair of the lane's part [first, length) at k,
// smaller or equal ones before it and greater or equal ones after it, by the
// quickselect whose pivot is the middle pair, partitioned Lomuto's way.
// `floor`, when given, is a value no pair of the part is below.
//
// Guards keep it linear. A pass whose pivot is not above the range's known
// floor finds nothing before the pivot, so it is skipped: the pass only
// moves the pivot, and a run of equal values costs one step per value, not
// a pass; what it leaves is unchanged. And once the passes have cost many
// times the part, or three passes running, with no skipped steps between
// them, have each taken less than 1/512 of the range off it (the pivot each
// time among the range's largest or smallest: a pattern that defeats the
// middle pivot), the rest is selected in linear time by other pivots.
// Random lanes keep the literal arrangement but for a few in 10,000, which
// pass the cost; the thin passes, about 1/256 likely each there, almost
// never come three in a row. (Thin passes between skipped steps are a block
// of ties being taken off from below, and end by themselves.)
// `source`, when given, holds the lane still to be read: the first pass
// reads it.
void quickselect(const Pairs& p, std::size_t length, std::size_t first, std::size_t k, const double* floor,
                 const LaneSource* source) noexcept {
    // A random lane costs the quickselect about 2 to 3.5 passes over it.
    constexpr std::size_t kLiteralPasses = 8;
    constexpr std::size_t kLiteralSlack = 256;
    // A pass is thin when it takes less than 1/kThinShare of a range of at
    // least kThinShare pairs off it; kThinPasses of them running end the
    // literal quickselect.
    constexpr std::size_t kThinShare = 512;
    constexpr int kThinPasses = 3;
    int thin_passes = 0;
    std::size_t low = first;
    std::size_t high = length - 1;
    const std::size_t budget = kLiteralPasses * (high - low + 1) + kLiteralSlack;
    std::size_t work = 0;
    bool has_floor = floor != nullptr;
    double lowest = has_floor ? *floor : 0.0;
    // The first pass reads the lane (the middle pair lands at `high` as it
    // is read) as far as `high`, which it has read first.
    bool reading = source != nullptr;
    const std::size_t lane_end = high;
    if (reading) (*source)(p, high, high + 1);
    const auto fill = [&](std::size_t from, std::size_t to) {
        if (reading) (*source)(p, from, std::min(to, lane_end));
    };
    LaneRun run;
    if (reading && source->inner == 1)
        run = {source->values + source->start, static_cast<double>(source->start), source->swapped_a};
    bool pivot_in_place = reading;
    while (low < high) {
        if (!pivot_in_place) p.swap((low + high) / 2, high);
        pivot_in_place = false;
        const double pivot = p.value[high];
        if (has_floor && !nan_last_less(lowest, pivot)) {
            if (skip_steps(p, low, high, k, lowest)) return;
            pivot_in_place = true;
            thin_passes = 0;
            continue;
        }
        work += high - low;
        if (work > budget) {
            robust_select(p, low, high + 1, k);
            return;
        }
        const std::size_t s = std::isnan(pivot) ? lomuto_pass<true>(p, low, high, pivot, fill, run)
                                                : lomuto_pass<false>(p, low, high, pivot, fill, run);
        reading = false;
        run = {};
        p.swap(s, high);
        if (s == k) return;
        const std::size_t range = high - low + 1;
        const std::size_t taken = s < k ? s - low + 1 : high - s + 1;
        if (s < k) {
            low = s + 1;
            has_floor = true;
            lowest = pivot;
        } else {
            high = s - 1;
        }
        thin_passes = range >= kThinShare && taken * kThinShare < range ? thin_passes + 1 : 0;
        if (thin_passes == kThinPasses) {
            robust_select(p, low, high + 1, k);
            return;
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
        argpartition_lane(p, split.length, kth, values, start, split.inner);
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) to[start + i * split.inner] = p.position[i];
    }
    return out;
}

}  // namespace th::sorting
