// argpartition's Lomuto steps, a vector of pairs at a time (see lomuto_kernels.h).
#include "sorting/lomuto_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/compress.h"

namespace th::sorting::lomuto {
namespace {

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
    // far_steps from a front of four vectors, in the blocks of a pass before
    // which fewer than a quarter of its pairs have gone before the pivot:
    // more, and most vectors move pairs, which the steps through the front
    // in registers make as fast, a permutation each; fewer, and their test
    // of each vector for a move is a coin toss that far_steps do without.
    static constexpr std::size_t kFarFront = 32;
    static constexpr std::size_t kFarShare = 4;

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
    // Items (KeyedLane) whose high half is below the pivot's (`tops`: the
    // pivot's key, its low half cleared), and those whose high half ties.
    TH_TARGET_AVX512 static Before keys_below(Vec x, Vec tops) noexcept {
        return _mm512_cmplt_epi64_mask(_mm512_castpd_si512(x), _mm512_castpd_si512(tops));
    }
    TH_TARGET_AVX512 static unsigned keys_tied(Vec x, Vec tops) noexcept {
        const __m512i high = _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(KeyedLane::kHighHalf));
        return _mm512_cmpeq_epi64_mask(high, _mm512_castpd_si512(tops));
    }
    static Before with_bits(unsigned bits) noexcept { return bits; }
    // The lanes of `before` of x compressed to the first `count`, the
    // others front's own.
    TH_TARGET_AVX512 static Vec gather(Vec front, unsigned before, unsigned, Vec x) noexcept {
        return _mm512_permutex2var_pd(front, _mm512_load_si512(kStepIndices.gather[before]), x);
    }
    // The lanes of `before` of x first, in their order; the others any.
    // (The masked form, every lane set: see short_front.)
    TH_TARGET_AVX512 static Vec compress(Vec x, unsigned before) noexcept {
        return _mm512_maskz_permutexvar_pd(0xFF, _mm512_load_si512(kStepIndices.gather[before]), x);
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
// permutations (core/sort/compress.h).
struct StepLanesAvx2 {
    using Vec = __m256d;
    static constexpr unsigned kLanes = 4;
    // The compare's lanes beside their bits: the blends take the lanes.
    struct Before {
        __m256d lanes;
        unsigned bits;
    };
    static unsigned bits(Before before) noexcept { return before.bits; }
    // The front's length from which far_steps take the steps: four vectors,
    // so that a step's reads at the front's end are clear of the last few
    // steps' stores. In every block of every pass.
    static constexpr std::size_t kFarFront = 16;

    TH_TARGET_AVX2 static Vec load(const double* a) noexcept { return _mm256_loadu_pd(a); }
    TH_TARGET_AVX2 static void store(double* a, Vec v) noexcept { _mm256_storeu_pd(a, v); }
    TH_TARGET_AVX2 static Vec broadcast(double x) noexcept { return _mm256_set1_pd(x); }
    TH_TARGET_AVX2 static Vec count_up(double first) noexcept {
        return _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    }
    TH_TARGET_AVX2 static Before before(Vec x, Vec pivots, bool nan_pivot) noexcept {
        const __m256d lanes = nan_pivot ? _mm256_cmp_pd(x, x, _CMP_ORD_Q) : _mm256_cmp_pd(x, pivots, _CMP_LT_OQ);
        return {lanes, sort::lanes_of(lanes)};
    }
    TH_TARGET_AVX2 static Before keys_below(Vec x, Vec tops) noexcept {
        const __m256d lanes =
            _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_castpd_si256(tops), _mm256_castpd_si256(x)));
        return {lanes, sort::lanes_of(lanes)};
    }
    TH_TARGET_AVX2 static unsigned keys_tied(Vec x, Vec tops) noexcept {
        const __m256i high = _mm256_and_si256(_mm256_castpd_si256(x), _mm256_set1_epi64x(KeyedLane::kHighHalf));
        return sort::lanes_of(_mm256_castsi256_pd(_mm256_cmpeq_epi64(high, _mm256_castpd_si256(tops))));
    }
    TH_TARGET_AVX2 static Before with_bits(unsigned bits) noexcept {
        const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
        const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(bits), lane_bits);
        return {_mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits)), bits};
    }
    TH_TARGET_AVX2 static Vec gather(Vec front, Before before, unsigned count, Vec x) noexcept {
        return _mm256_blendv_pd(front, sort::compress4(x, before.bits),
                                _mm256_castsi256_pd(sort::first_lanes(count)));
    }
    // The lanes of `before` of x first, in their order; the others any.
    TH_TARGET_AVX2 static Vec compress(Vec x, Before before) noexcept { return sort::compress4(x, before.bits); }
    TH_TARGET_AVX2 static Vec spread(Vec x, Before before, Vec front) noexcept {
        return _mm256_blendv_pd(x, sort::expand4(front, before.bits), before.lanes);
    }
    TH_TARGET_AVX2 static Vec shift(Vec front, Vec after, unsigned count) noexcept {
        const __m256d kept = _mm256_castsi256_pd(sort::first_lanes(4 - count));
        return _mm256_blendv_pd(sort::rotate4(after, count), sort::rotate4(front, count), kept);
    }
    // (None here: those steps go one by one.)
    static bool short_front(const Pairs&, std::size_t, unsigned, Before) noexcept { return false; }
};

// The template takes and returns vectors of S, which would change its
// calling convention were it ever called, not inlined, from code without
// S's instruction set; it is always inlined into the functions below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The steps of lomuto_steps for the pairs at [m, stop), whole vectors, the
// front ending at s (updated) and at least as long as a vector: there the
// pairs before the pivot among a vector take the front's first pairs'
// places and those pairs theirs, and the front only grows. The pairs that
// leave the front are read from memory afresh; the pairs before the pivot
// wait in `held` (from its start, for the front's places from s on) and
// are written to the front's places by the caller after the steps. Stored
// there at once, a vector's store would cover the front's next pairs,
// whose read then waits for it. kSparse: a vector all after the pivot is
// left as it is, not stored again (for passes that move few pairs, where
// the test costs less than the stores).
template <class S, bool kSparse>
[[gnu::always_inline]] inline std::size_t far_steps(const Pairs& p, std::size_t& s, std::size_t m, std::size_t stop,
                                                    typename S::Vec pivots, bool nan_pivot, const double* lane,
                                                    double first_position, double* held_values,
                                                    double* held_positions) noexcept {
    using Vec = typename S::Vec;
    // In locals: the vector stores may alias anything, and would have the
    // front's end and the arrays read back from memory at every step.
    double* const value = p.value;
    double* const position = p.position;
    const std::size_t from = s;
    std::size_t end = s;
    for (; m < stop; m += S::kLanes) {
        const Vec x = lane ? S::load(lane + m) : S::load(value + m);
        const typename S::Before before = S::before(x, pivots, nan_pivot);
        const auto count = static_cast<unsigned>(std::popcount(S::bits(before)));
        if (kSparse && count == 0) continue;
        const Vec at = lane ? S::count_up(first_position + static_cast<double>(m)) : S::load(position + m);
        S::store(value + m, S::spread(x, before, S::load(value + end)));
        S::store(position + m, S::spread(at, before, S::load(position + end)));
        S::store(held_values + (end - from), S::compress(x, before));
        S::store(held_positions + (end - from), S::compress(at, before));
        end += count;
    }
    s = end;
    return m;
}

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
//
// kFar: far_steps take the steps once the front is long (`first`, where the
// pass's front starts, tells how many pairs the pass moves).
template <class S, bool kFar>
[[gnu::always_inline]] inline std::size_t lomuto_steps(const Pairs& p, std::size_t first, std::size_t s,
                                                       std::size_t m, std::size_t end, double pivot, bool nan_pivot,
                                                       const double* lane, double first_position) noexcept {
    using Vec = typename S::Vec;
    constexpr unsigned kLanes = S::kLanes;
    // A pass moves few pairs when fewer than 1 in kSparseShare go before the pivot.
    constexpr std::size_t kSparseShare = 64;
    double* const value = p.value;
    double* const position = p.position;
    const Vec pivots = S::broadcast(pivot);
    bool have_front = false;
    Vec front_values = S::broadcast(0.0), front_positions = S::broadcast(0.0);
    // Whether the pass moves few pairs (see far_steps): judged by its front
    // so far, then by each run of far_steps.
    [[maybe_unused]] bool sparse = m > first && (s - first) * kSparseShare < m - first;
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
                // Long runs of steps from here on by far_steps, where the kind
                // takes them (the vector at m not yet stored, or stored as it
                // was read; the front in registers, if any, what memory holds
                // there).
                if (kFar && s + S::kFarFront <= m) {
                    constexpr std::size_t kHeld = 512;  // the pairs of a run of far_steps
                    alignas(64) double held_values[kHeld], held_positions[kHeld];
                    const std::size_t from = s;
                    const std::size_t stop = m + std::min((end - m) / kLanes * kLanes, kHeld);
                    const std::size_t span = stop - m;
                    // (A lane being read is stored whole.)
                    m = !lane && sparse ? far_steps<S, true>(p, s, m, stop, pivots, nan_pivot, lane,
                                                             first_position, held_values, held_positions)
                                        : far_steps<S, false>(p, s, m, stop, pivots, nan_pivot, lane,
                                                              first_position, held_values, held_positions);
                    sparse = (s - from) * kSparseShare < span;
                    std::copy(held_values, held_values + (s - from), value + from);
                    std::copy(held_positions, held_positions + (s - from), position + from);
                    have_front = false;
                    continue;
                }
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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
// The pivot as the keyed steps compare with it: its key, the key's high
// half in every lane, and whether ties need the items' values.
template <class S>
struct KeyPivot {
    std::int64_t key;
    typename S::Vec tops;
    bool may_tie;
};

template <class S>
[[gnu::always_inline]] inline KeyPivot<S> key_pivot(std::int64_t key) noexcept {
    return {key, S::broadcast(std::bit_cast<double>(key & KeyedLane::kHighHalf)), KeyedLane::may_tie(key)};
}

// The items of the vector x at m before the pivot, as the moves of S take
// them.
template <class S>
[[gnu::always_inline]] inline typename S::Before keys_before(const KeyedLane& lane, std::size_t m, typename S::Vec x,
                                                             const KeyPivot<S>& pivot) noexcept {
    typename S::Before before = S::keys_below(x, pivot.tops);
    if (!pivot.may_tie) return before;
    unsigned tied = S::keys_tied(x, pivot.tops);
    if (tied == 0) return before;
    unsigned bits = S::bits(before);
    for (; tied != 0; tied &= tied - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(tied));
        if (lane.key(lane.items[m + i]) < pivot.key) bits |= 1u << i;
    }
    return S::with_bits(bits);
}

// A run of vectors all before the pivot past a front of g < kLanes items
// (see key_run): out of key_steps' loop, whose registers it would take.
struct KeyRun {
    std::size_t s;
    std::size_t m;
};
KeyRun key_run_avx512(const KeyedLane& lane, std::size_t s, std::size_t m, std::size_t high,
                      std::int64_t pivot) noexcept;
KeyRun key_run_avx2(const KeyedLane& lane, std::size_t s, std::size_t m, std::size_t high, std::int64_t pivot) noexcept;

// The steps of a Lomuto pass over a keyed lane's items, a vector at a time,
// as lomuto_steps makes them over pairs. Once the front is S::kFarFront
// long, in runs of far_steps' kind: the items of each vector before the
// pivot wait in `held` for the front's places, the front's items that they
// displace are read from memory, and every vector is stored whether or not
// it moves an item (on items the store costs less than a test that is a
// coin toss). With a shorter front: a vector with none before the pivot,
// leading ones at the front's end, or moves that all lie past the front,
// in one step; a run of vectors all before the pivot past a front shorter
// than a vector by key_run; else one item at a time. An item whose high
// half ties with the pivot's is settled by its value.
template <class S>
[[gnu::always_inline]] inline std::size_t key_steps(const KeyedLane& lane, std::size_t low, std::size_t high,
                                                    std::int64_t pivot, KeyReading reading) noexcept {
    using Vec = typename S::Vec;
    constexpr unsigned kLanes = S::kLanes;
    std::int64_t* const items = lane.items;
    // The items as the bits of doubles, for the vector kinds' moves.
    double* const bits_of = reinterpret_cast<double*>(items);
    const KeyPivot<S> by = key_pivot<S>(pivot);
    constexpr std::size_t kHeld = 512;  // the items of a run of far steps
    // The lane is read a block at a time, at least a run ahead of the steps,
    // so that its items are still in the core's cache when the steps reach
    // them; the steps read no item from `read` on.
    constexpr std::size_t kReadBlock = 2048;
    std::size_t read = std::clamp(reading.from, low, high);
    std::size_t s = low, m = low;
    while (m < high) {
        if (read < high && read < m + kHeld + kLanes) {
            const std::size_t to = std::min(high, read + kReadBlock);
            read_keys(lane, read, to);
            if (reading.swapped >= read && reading.swapped < to) items[reading.swapped] = lane.item_at(high);
            read = to;
        }
        if (m + kLanes <= read) {
            if (s + S::kFarFront <= m) {
                alignas(64) double held[kHeld];
                const std::size_t from = s;
                std::size_t end = s;
                const std::size_t stop = m + std::min((read - m) / kLanes * kLanes, kHeld);
                for (; m < stop; m += kLanes) {
                    const Vec x = S::load(bits_of + m);
                    const typename S::Before before = keys_before<S>(lane, m, x, by);
                    const auto count = static_cast<unsigned>(std::popcount(S::bits(before)));
                    S::store(bits_of + m, S::spread(x, before, S::load(bits_of + end)));
                    S::store(held + (end - from), S::compress(x, before));
                    end += count;
                }
                std::copy(held, held + (end - from), bits_of + from);
                s = end;
                continue;
            }
            const Vec x = S::load(bits_of + m);
            const typename S::Before before = keys_before<S>(lane, m, x, by);
            const unsigned bits = S::bits(before);
            const auto count = static_cast<unsigned>(std::popcount(bits));
            if (count == 0) {
                m += kLanes;
                continue;
            }
            if (s == m && (bits & 1u)) {
                const auto leading = static_cast<unsigned>(std::countr_one(bits));
                s += leading;
                m += leading;
                continue;
            }
            if (s + count <= m) {
                // The front's first items go to the places of those before
                // the pivot, which take theirs; stored in this order, the
                // second store covers what the first wrote past m.
                const Vec first = S::load(bits_of + s);
                S::store(bits_of + s, S::gather(first, before, count, x));
                S::store(bits_of + m, S::spread(x, before, first));
                s += count;
                m += kLanes;
                continue;
            }
            if (count == kLanes) {
                const KeyRun run = kLanes == 8 ? key_run_avx512(lane, s, m, read, pivot)
                                               : key_run_avx2(lane, s, m, read, pivot);
                s = run.s;
                m = run.m;
                continue;
            }
        }
        if (lane.before(items[m], pivot)) std::swap(items[s++], items[m]);
        ++m;
    }
    return s;
}
#pragma GCC diagnostic pop

// The steps for a run of vectors before the pivot past a front of
// g < kLanes items at s (the vector at m is the run's first): they move
// the run g places down and the front's items, taking turns, after it
// (see lomuto_steps).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
template <class S>
[[gnu::always_inline]] inline KeyRun key_run(const KeyedLane& lane, std::size_t s, std::size_t m, std::size_t high,
                                             std::int64_t pivot) noexcept {
    using Vec = typename S::Vec;
    constexpr unsigned kLanes = S::kLanes;
    std::int64_t* const items = lane.items;
    double* const bits_of = reinterpret_cast<double*>(items);
    const KeyPivot<S> by = key_pivot<S>(pivot);
    const auto g = static_cast<unsigned>(m - s);
    std::int64_t front[kLanes];
    std::copy(items + s, items + s + g, front);
    std::size_t run = 0;
    Vec next = S::load(bits_of + m);
    for (;;) {
        S::store(bits_of + s, next);
        s += kLanes;
        m += kLanes;
        run += kLanes;
        if (m + kLanes > high) break;
        next = S::load(bits_of + m);
        if (S::bits(keys_before<S>(lane, m, next, by)) != (1u << kLanes) - 1) break;
    }
    const auto turned = static_cast<unsigned>(run % g);
    for (unsigned i = 0; i < g; ++i) items[s + i] = front[i + turned < g ? i + turned : i + turned - g];
    return {s, m};
}
#pragma GCC diagnostic pop

TH_TARGET_AVX512 [[gnu::noinline]] KeyRun key_run_avx512(const KeyedLane& lane, std::size_t s, std::size_t m,
                                                         std::size_t high, std::int64_t pivot) noexcept {
    return key_run<StepLanesAvx512>(lane, s, m, high, pivot);
}

TH_TARGET_AVX2 [[gnu::noinline]] KeyRun key_run_avx2(const KeyedLane& lane, std::size_t s, std::size_t m,
                                                     std::size_t high, std::int64_t pivot) noexcept {
    return key_run<StepLanesAvx2>(lane, s, m, high, pivot);
}

// read_run_avx512 and read_run_avx2 (lomuto_kernels.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
template <class S>
[[gnu::always_inline]] inline std::size_t read_run(const Pairs& p, const double* lane, double first_position,
                                                   std::size_t from, std::size_t to) noexcept {
    std::size_t i = from;
    for (; i + S::kLanes <= to; i += S::kLanes) {
        S::store(p.value + i, S::load(lane + i));
        S::store(p.position + i, S::count_up(first_position + static_cast<double>(i)));
    }
    return i;
}
#pragma GCC diagnostic pop

// The steps of a block of a pass on AVX-512, without far_steps and with
// them: two functions, so that the registers of each are its own.
TH_TARGET_AVX512 [[gnu::noinline]] std::size_t steps_without_far_avx512(const Pairs& p, std::size_t first,
                                                                       std::size_t s, std::size_t m, std::size_t end,
                                                                       double pivot, bool nan_pivot, const double* lane,
                                                                       double first_position) noexcept {
    return lomuto_steps<StepLanesAvx512, false>(p, first, s, m, end, pivot, nan_pivot, lane, first_position);
}

TH_TARGET_AVX512 [[gnu::noinline]] std::size_t steps_with_far_avx512(const Pairs& p, std::size_t first,
                                                                    std::size_t s, std::size_t m, std::size_t end,
                                                                    double pivot, bool nan_pivot, const double* lane,
                                                                    double first_position) noexcept {
    return lomuto_steps<StepLanesAvx512, true>(p, first, s, m, end, pivot, nan_pivot, lane, first_position);
}

}  // namespace

TH_TARGET_AVX512 std::size_t lomuto_steps_avx512(const Pairs& p, std::size_t first, std::size_t s, std::size_t m,
                                                 std::size_t end, double pivot, bool nan_pivot, const double* lane,
                                                 double first_position) noexcept {
    const bool far = (s - first) * StepLanesAvx512::kFarShare < m - first;
    return (far ? steps_with_far_avx512 : steps_without_far_avx512)(p, first, s, m, end, pivot, nan_pivot, lane,
                                                                     first_position);
}

TH_TARGET_AVX2 std::size_t lomuto_steps_avx2(const Pairs& p, std::size_t first, std::size_t s, std::size_t m,
                                             std::size_t end, double pivot, bool nan_pivot, const double* lane,
                                             double first_position) noexcept {
    return lomuto_steps<StepLanesAvx2, true>(p, first, s, m, end, pivot, nan_pivot, lane, first_position);
}

TH_TARGET_AVX512 std::size_t read_run_avx512(const Pairs& p, const double* lane, double first_position,
                                             std::size_t from, std::size_t to) noexcept {
    return read_run<StepLanesAvx512>(p, lane, first_position, from, to);
}

TH_TARGET_AVX2 std::size_t read_run_avx2(const Pairs& p, const double* lane, double first_position, std::size_t from,
                                         std::size_t to) noexcept {
    return read_run<StepLanesAvx2>(p, lane, first_position, from, to);
}

TH_TARGET_AVX512 SkipRun skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                         double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx512>(p, low, high, k, lowest, top_value, top_position);
}

TH_TARGET_AVX2 SkipRun skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                     double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx2>(p, low, high, k, lowest, top_value, top_position);
}

TH_TARGET_AVX512 std::size_t key_steps_avx512(const KeyedLane& lane, std::size_t low, std::size_t high,
                                              std::int64_t pivot, KeyReading reading) noexcept {
    return key_steps<StepLanesAvx512>(lane, low, high, pivot, reading);
}

TH_TARGET_AVX2 std::size_t key_steps_avx2(const KeyedLane& lane, std::size_t low, std::size_t high,
                                          std::int64_t pivot, KeyReading reading) noexcept {
    return key_steps<StepLanesAvx2>(lane, low, high, pivot, reading);
}

namespace {

constexpr VectorKernels kAvx2Kernels{8, lomuto_steps_avx2, read_run_avx2, skip_runs_avx2, key_steps_avx2};
constexpr VectorKernels kAvx512Kernels{16, lomuto_steps_avx512, read_run_avx512, skip_runs_avx512, key_steps_avx512};
constexpr const VectorKernels* kKernelsByLevel[cpu::kLevels] = {nullptr, &kAvx2Kernels, &kAvx512Kernels};

}  // namespace

const VectorKernels* vector_kernels() noexcept { return cpu::by_level(kKernelsByLevel); }

namespace {

// count_before over values [from, count), a value at a time.
std::size_t count_before_from(const double* values, std::size_t from, std::size_t count, double pivot) noexcept {
    std::size_t taken = 0;
    const bool nan_pivot = pivot != pivot;
    for (std::size_t i = from; i < count; ++i) taken += before_pivot(values[i], pivot, nan_pivot);
    return taken;
}

// A NaN pivot takes every number, a number those below it: both are an
// ordered comparison, with itself or with the pivot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined
template <bool kNanPivot>
[[gnu::always_inline]] TH_TARGET_AVX2 inline __m256i before_mask(const double* at, __m256d pivot) noexcept {
    const __m256d x = _mm256_loadu_pd(at);
    return _mm256_castpd_si256(kNanPivot ? _mm256_cmp_pd(x, x, _CMP_ORD_Q) : _mm256_cmp_pd(x, pivot, _CMP_LT_OQ));
}
#pragma GCC diagnostic pop

template <bool kNanPivot>
TH_TARGET_AVX2 std::size_t count_before_avx2(const double* values, std::size_t count, double pivot) noexcept {
    const __m256d bound = _mm256_set1_pd(pivot);
    // Two sums running, so that the loads, not the adds, set the pace; each
    // true lane of a mask is -1.
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        even = _mm256_sub_epi64(even, before_mask<kNanPivot>(values + i, bound));
        odd = _mm256_sub_epi64(odd, before_mask<kNanPivot>(values + i + 4, bound));
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
    return static_cast<std::size_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]) +
           count_before_from(values, i, count, pivot);
}

}  // namespace

std::size_t count_before(const double* values, std::size_t count, double pivot) noexcept {
    if (vector_kernels() == nullptr) return count_before_from(values, 0, count, pivot);
    return pivot != pivot ? count_before_avx2<true>(values, count, pivot)
                          : count_before_avx2<false>(values, count, pivot);
}

TH_TARGET_AVX2 void read_keys(const KeyedLane& lane, std::size_t from, std::size_t to) noexcept {
    std::size_t i = from;
    if (lane.inner == 1) {
        const double* const values = lane.values + lane.start;
        const __m256d zero = _mm256_setzero_pd();
        const __m256i magnitude = _mm256_set1_epi64x(INT64_MAX);
        const __m256i high_half = _mm256_set1_epi64x(KeyedLane::kHighHalf);
        const __m256i nan_key = _mm256_set1_epi64x(KeyedLane::kNanKey);
        const auto first = static_cast<std::int64_t>(from);
        __m256i places = _mm256_set_epi64x(first + 3, first + 2, first + 1, first);
        for (; i + 4 <= to; i += 4) {
            const __m256d x = _mm256_loadu_pd(values + i);
            const __m256i bits = _mm256_castpd_si256(x);
            const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
            __m256i key = _mm256_xor_si256(bits, _mm256_and_si256(negative, magnitude));
            key = _mm256_andnot_si256(_mm256_castpd_si256(_mm256_cmp_pd(x, zero, _CMP_EQ_OQ)), key);
            key = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(key), _mm256_castsi256_pd(nan_key),
                                                       _mm256_cmp_pd(x, x, _CMP_UNORD_Q)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane.items + i),
                                _mm256_or_si256(_mm256_and_si256(key, high_half), places));
            places = _mm256_add_epi64(places, _mm256_set1_epi64x(4));
        }
    }
    for (; i < to; ++i) lane.items[i] = lane.item_at(i);
}

TH_TARGET_AVX2 void keys_to_pairs(const KeyedLane& lane, const Pairs& p, std::size_t length, std::size_t low,
                                  std::size_t high) noexcept {
    // The values first: the positions take the items' places.
    for (std::size_t i = low; i <= high; ++i) p.value[i] = lane.value(lane.items[i]);
    std::size_t i = 0;
    if (lane.inner == 1) {
        // A place below 2**32 as a double: its bits under those of 2**52,
        // less 2**52; then the lane's start added (exact below 2**53).
        const __m256i low_half = _mm256_set1_epi64x(~KeyedLane::kHighHalf);
        const __m256i two_52 = _mm256_set1_epi64x(0x4330000000000000);
        const __m256d shift = _mm256_set1_pd(0x1p52 - static_cast<double>(lane.start));
        for (; i + 4 <= length; i += 4) {
            const __m256i item = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane.items + i));
            const __m256d place = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(item, low_half), two_52));
            _mm256_storeu_pd(p.position + i, _mm256_sub_pd(place, shift));
        }
    }
    for (; i < length; ++i)
        p.position[i] = static_cast<double>(lane.start + KeyedLane::place(lane.items[i]) * lane.inner);
}

}  // namespace th::sorting::lomuto
