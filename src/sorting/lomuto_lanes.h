// The vector kinds of argpartition's Lomuto steps over pairs
// (lomuto_kernels.cpp) and over a keyed lane's items
// (lomuto_key_kernels.cpp): the width, the pairs of a vector before the
// pivot as bits, and the lane moves of a step, on AVX-512 and on AVX2;
// and what both passes do alike.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "sorting/lomuto_kernels.h"

namespace th::sorting::lomuto::detail {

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
    // Far runs from a front of four vectors, in the blocks of a pass before
    // which fewer than a quarter of its pairs have gone before the pivot:
    // more, and most vectors move pairs, which the steps through the front
    // in registers make as fast, a permutation each; fewer, and their test
    // of each vector for a move is a coin toss that far runs do without.
    static constexpr std::size_t kFarFront = 32;
    static constexpr std::size_t kFarShare = 4;

    TH_TARGET_AVX512 static Vec load(const double* a) noexcept { return _mm512_loadu_pd(a); }
    TH_TARGET_AVX512 static void store(double* a, Vec v) noexcept { _mm512_storeu_pd(a, v); }
    TH_TARGET_AVX512 static Vec broadcast(double x) noexcept { return _mm512_set1_pd(x); }
    // first, first + 1, ... (exact below 2**53).
    TH_TARGET_AVX512 static Vec count_up(double first) noexcept {
        return _mm512_add_pd(_mm512_set1_pd(first), _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    }
    // The values of `array` at the flat positions of a vector of pairs: one
    // load where the positions count up by one (a stretch the passes left
    // in order, as they leave most of a lane of ties or in order), else
    // gathered.
    TH_TARGET_AVX512 static Vec values_at(const double* array, Vec positions) noexcept {
        const double first = _mm512_cvtsd_f64(positions);
        if (_mm512_cmp_pd_mask(positions, count_up(first), _CMP_EQ_OQ) == 0xFF)
            return _mm512_loadu_pd(array + static_cast<std::size_t>(first));
        // (The masked form, every lane set: the plain one starts from an
        // undefined register.)
        return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_cvttpd_epi64(positions), array, 8);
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
    // (Every such case: true.) with_values: the values move too, else only
    // the positions.
    TH_TARGET_AVX512 static bool short_front(const Pairs& p, std::size_t s, unsigned g, unsigned before,
                                             bool with_values) noexcept {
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
        double* const arrays[2] = {p.position, p.value};
        for (int which = 0; which < (with_values ? 2 : 1); ++which) {
            double* const a = arrays[which];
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
    // The front's length from which far runs take the steps: four vectors,
    // so that a step's reads at the front's end are clear of the last few
    // steps' stores. In every block of every pass.
    static constexpr std::size_t kFarFront = 16;

    TH_TARGET_AVX2 static Vec load(const double* a) noexcept { return _mm256_loadu_pd(a); }
    TH_TARGET_AVX2 static void store(double* a, Vec v) noexcept { _mm256_storeu_pd(a, v); }
    TH_TARGET_AVX2 static Vec broadcast(double x) noexcept { return _mm256_set1_pd(x); }
    TH_TARGET_AVX2 static Vec count_up(double first) noexcept {
        return _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    }
    // (Gathered: a position, a whole double below 2**52, added to 2**52 is
    // the low bits of the sum's mantissa; AVX2 has no conversion to 64-bit
    // integers.)
    TH_TARGET_AVX2 static Vec values_at(const double* array, Vec positions) noexcept {
        const double first = _mm256_cvtsd_f64(positions);
        if (_mm256_movemask_pd(_mm256_cmp_pd(positions, count_up(first), _CMP_EQ_OQ)) == 0xF)
            return _mm256_loadu_pd(array + static_cast<std::size_t>(first));
        const __m256d bias = _mm256_set1_pd(0x1p52);
        const __m256i index =
            _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(positions, bias)), _mm256_castpd_si256(bias));
        return _mm256_mask_i64gather_pd(_mm256_setzero_pd(), array, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)),
                                        8);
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
    static bool short_front(const Pairs&, std::size_t, unsigned, Before, bool) noexcept { return false; }
};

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


// A run of far steps of a Lomuto pass, over any layout of its items: the
// vectors from m on (as many whole vectors as fit before `limit`, at most
// kFarRun items), the front ending at s (updated) and at least a few
// vectors long, so that the items before the pivot among a vector take the
// front's first items' places and those items theirs, and the front only
// grows. The items that leave the front are read from memory afresh; the
// items before the pivot wait in `held` (from its start, for the front's
// places from s on) and are written there after the run: stored there at
// once, a vector's store would cover the front's next items, whose read
// then waits for it. kSparse: a vector all after the pivot is left as it
// is, not stored again (for passes that move few items, where the test
// costs less than the stores). Returns where the run stopped.
//
// The layout names the arrays that move in step (Layout::kArrays of them:
// a pair's value and position, its position alone, a keyed lane's items)
// and reads a vector at m: `test` fills what the test needs of `moved` and
// gives those before the pivot, `rest` fills the others of `moved`.
inline constexpr std::size_t kFarRun = 512;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined into code of S's instruction set
template <class S, bool kSparse, class Layout>
[[gnu::always_inline]] inline std::size_t far_run(const Layout& layout, std::size_t& s, std::size_t m,
                                                  std::size_t limit) noexcept {
    using Vec = typename S::Vec;
    constexpr std::size_t kArrays = Layout::kArrays;
    alignas(64) double held[kArrays][kFarRun];
    // In locals: the vector stores may alias anything, and would have the
    // front's end and the arrays read back from memory at every step.
    double* arrays[kArrays];
    layout.arrays(arrays);
    const std::size_t stop = m + std::min((limit - m) / S::kLanes * S::kLanes, kFarRun);
    const std::size_t from = s;
    std::size_t end = s;
    for (; m < stop; m += S::kLanes) {
        Vec moved[kArrays];
        const typename S::Before before = layout.test(m, moved);
        const auto count = static_cast<unsigned>(std::popcount(S::bits(before)));
        if (kSparse && count == 0) continue;
        layout.rest(m, moved);
        for (std::size_t a = 0; a < kArrays; ++a) {
            S::store(arrays[a] + m, S::spread(moved[a], before, S::load(arrays[a] + end)));
            S::store(held[a] + (end - from), S::compress(moved[a], before));
        }
        end += count;
    }
    for (std::size_t a = 0; a < kArrays; ++a) std::copy(held[a], held[a] + (end - from), arrays[a] + from);
    s = end;
    return m;
}
#pragma GCC diagnostic pop

// After a run of vectors before the pivot moved `run` places down past a
// front of g < kLanes entries (saved in `front`), the front follows the
// run, its entries taking turns as the steps one by one leave them:
// to[i] = front[(i + run) % g].
template <class T>
inline void place_front_after_run(T* to, const T* front, unsigned g, std::size_t run) noexcept {
    const auto turned = static_cast<unsigned>(run % g);
    for (unsigned i = 0; i < g; ++i) to[i] = front[i + turned < g ? i + turned : i + turned - g];
}

}  // namespace th::sorting::lomuto::detail
