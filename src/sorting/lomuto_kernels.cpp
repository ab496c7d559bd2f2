// argpartition's Lomuto steps, a vector of pairs at a time (see
// lomuto_kernels.h; the steps over a keyed lane's items are in
// lomuto_key_kernels.cpp).
#include "sorting/lomuto_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/cpu_features.h"
#include "core/sort/kernels.h"
#include "sorting/lomuto_lanes.h"

namespace th::sorting::lomuto {
namespace {

using namespace detail;

// The template takes and returns vectors of S, which would change its
// calling convention were it ever called, not inlined, from code without
// S's instruction set; it is always inlined into the functions below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// What the steps of a pass move, and where they read the values (from
// `source`): the pairs, their values in p.value; or the positions alone,
// p.value not touched, the values read from the lane (`source`, its first
// place's flat position `first_position`) as a first pass reaches them,
// the pairs from m on not yet read, or gathered at the positions from the
// array (`source`, which flat positions index). The steps of a pass never
// read a value they have moved, so the positions alone make the same
// arrangement.
enum class Moves { pairs, positions_of_lane, positions_gathered };

// The values of the vector of pairs at m, into x (a vector returned would
// change the calling convention, as the templates' arguments would).
template <class S, Moves kMoves>
[[gnu::always_inline]] inline void values_at(typename S::Vec& x, const double* value, const double* position,
                                             const double* source, std::size_t m) noexcept {
    if constexpr (kMoves == Moves::positions_gathered)
        x = S::values_at(source, S::load(position + m));
    else if constexpr (kMoves == Moves::positions_of_lane)
        x = S::load(source + m);
    else
        x = S::load(value + m);
}

// One pair's value, for the steps one by one.
template <Moves kMoves>
inline double value_at(const double* value, const double* position, const double* source, std::size_t m) noexcept {
    if constexpr (kMoves == Moves::positions_gathered) return source[static_cast<std::size_t>(position[m])];
    if constexpr (kMoves == Moves::positions_of_lane) return source[m];
    return value[m];
}

// The positions of the vector at m: counted up for a lane being read.
template <class S, Moves kMoves>
[[gnu::always_inline]] inline void positions_at(typename S::Vec& at, const double* position, double first_position,
                                                std::size_t m) noexcept {
    if constexpr (kMoves == Moves::positions_of_lane)
        at = S::count_up(first_position + static_cast<double>(m));
    else
        at = S::load(position + m);
}

// The pairs as far_run moves them: their values beside their positions, or
// their positions alone, the values read as kMoves says.
template <class S, Moves kMoves>
struct PairRunLayout {
    static constexpr std::size_t kArrays = kMoves == Moves::pairs ? 2 : 1;
    double* value;
    double* position;
    const double* source;
    double first_position;
    typename S::Vec pivots;
    bool nan_pivot;

    void arrays(double* (&to)[kArrays]) const noexcept {
        to[kArrays - 1] = position;
        if constexpr (kArrays == 2) to[0] = value;
    }
    [[gnu::always_inline]] typename S::Before test(std::size_t m, typename S::Vec (&moved)[kArrays]) const noexcept {
        typename S::Vec x;
        values_at<S, kMoves>(x, value, position, source, m);
        if constexpr (kArrays == 2) moved[0] = x;
        return S::before(x, pivots, nan_pivot);
    }
    [[gnu::always_inline]] void rest(std::size_t m, typename S::Vec (&moved)[kArrays]) const noexcept {
        positions_at<S, kMoves>(moved[kArrays - 1], position, first_position, m);
    }
};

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
// kMoves: what moves and where the values come from (see Moves). Reading a
// lane (the pairs from m on not yet in memory), a step that stores the
// whole vector of positions at m anyway writes them there no sooner, the
// others first.
//
// kFar: far runs take the steps once the front is long (`first`, where the
// pass's front starts, tells how many pairs the pass moves).
template <class S, bool kFar, Moves kMoves = Moves::pairs>
[[gnu::always_inline]] inline std::size_t lomuto_steps(const Pairs& p, std::size_t first, std::size_t s,
                                                       std::size_t m, std::size_t end, double pivot, bool nan_pivot,
                                                       const double* source, double first_position) noexcept {
    using Vec = typename S::Vec;
    constexpr unsigned kLanes = S::kLanes;
    constexpr bool kValues = kMoves == Moves::pairs;
    constexpr bool kReading = kMoves == Moves::positions_of_lane;
    // A pass moves few pairs when fewer than 1 in kSparseShare go before the pivot.
    constexpr std::size_t kSparseShare = 64;
    double* const value = p.value;
    double* const position = p.position;
    const Vec pivots = S::broadcast(pivot);
    bool have_front = false;
    Vec front_values = S::broadcast(0.0), front_positions = S::broadcast(0.0);
    // Whether the pass moves few pairs (see far_run): judged by its front
    // so far, then by each far run.
    [[maybe_unused]] bool sparse = m > first && (s - first) * kSparseShare < m - first;
    while (m < end) {
        if (!kValues && m + kLanes > end) {
            for (; m < end; ++m) {
                if (kReading) position[m] = first_position + static_cast<double>(m);
                if (before_pivot(value_at<kMoves>(value, position, source, m), pivot, nan_pivot))
                    std::swap(position[s++], position[m]);
            }
            return s;
        }
        if (m + kLanes <= end) {
            Vec x;
            values_at<S, kMoves>(x, value, position, source, m);
            const typename S::Before before = S::before(x, pivots, nan_pivot);
            const unsigned bits = S::bits(before);
            const auto count = static_cast<unsigned>(std::popcount(bits));
            if constexpr (kReading) {
                // Stored first unless the moves below store the whole
                // vector at m without reading it there.
                const bool moves = count != 0 && !(s == m && count == kLanes) && s + count <= m;
                if (!(moves && (have_front || s + kLanes <= m)))
                    S::store(position + m, S::count_up(first_position + static_cast<double>(m)));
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
                // Long runs of steps from here on by far_run, where the kind
                // takes them (the vector at m not yet stored, or stored as it
                // was read; the front in registers, if any, what memory holds
                // there).
                if (kFar && s + S::kFarFront <= m) {
                    const PairRunLayout<S, kMoves> layout{value, position, source, first_position, pivots, nan_pivot};
                    const std::size_t from = s, run_from = m;
                    // (A lane being read is stored whole.)
                    m = !kReading && sparse ? far_run<S, true>(layout, s, m, end) : far_run<S, false>(layout, s, m, end);
                    sparse = (s - from) * kSparseShare < m - run_from;
                    have_front = false;
                    continue;
                }
                Vec at;
                positions_at<S, kMoves>(at, position, first_position, m);
                if (!have_front) {
                    if constexpr (kValues) front_values = S::load(value + s);
                    front_positions = S::load(position + s);
                }
                const bool ahead = s + 2 * kLanes <= m;
                Vec next_values = front_values, next_positions = front_positions;
                if (ahead) {
                    if constexpr (kValues) next_values = S::shift(front_values, S::load(value + s + kLanes), count);
                    next_positions = S::shift(front_positions, S::load(position + s + kLanes), count);
                }
                // The pairs before the pivot, compressed in registers, then
                // the rest of the front's vector as it was; the vector at m
                // after (the two may overlap when the front is short).
                if constexpr (kValues) S::store(value + s, S::gather(front_values, before, count, x));
                S::store(position + s, S::gather(front_positions, before, count, at));
                if constexpr (kValues) S::store(value + m, S::spread(x, before, front_values));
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
                if constexpr (kValues) S::store(front_value, S::load(value + s));
                S::store(front_position, S::load(position + s));
                std::size_t run = 0;
                Vec next = x;
                for (;;) {
                    if constexpr (kValues) S::store(value + s, next);
                    Vec at;
                    positions_at<S, kMoves>(at, position, first_position, m);
                    S::store(position + s, at);
                    s += kLanes;
                    m += kLanes;
                    run += kLanes;
                    if (m + kLanes > end) break;
                    values_at<S, kMoves>(next, value, position, source, m);
                    if (S::bits(S::before(next, pivots, nan_pivot)) != (1u << kLanes) - 1) break;
                }
                if constexpr (kValues) place_front_after_run(value + s, front_value, g, run);
                place_front_after_run(position + s, front_position, g, run);
                continue;
            }
            if (s == m && (bits & 1u)) {
                // The leading pairs before the pivot stay where they are.
                const auto leading = static_cast<unsigned>(std::countr_one(bits));
                s += leading;
                m += leading;
                continue;
            }
            if (S::short_front(p, s, static_cast<unsigned>(m - s), before, kValues)) {
                s += count;
                m += kLanes;
                continue;
            }
        }
        if constexpr (kValues) {
            s = lomuto_step(p, s, m++, pivot, nan_pivot);
        } else {
            // (A lane's vector at m is stored as read: no move above stored it.)
            if (before_pivot(value_at<kMoves>(value, position, source, m), pivot, nan_pivot))
                std::swap(position[s++], position[m]);
            ++m;
        }
        have_front = false;
    }
    return s;
}

#pragma GCC diagnostic pop

// skip_steps a vector of step pairs at a time, each pair of steps sharing
// its middle place: in a run from `low` (the middle at `mid`), step pair j
// puts the pivot at low + 2j, the middle pair mid + j at low + 2j + 1 and
// the pair from there at mid + j, and takes the pair from low + 2j as the
// next pivot. So, for a vector of pairs at once: the even places of the
// two vectors from low shift up by one, the pivot entering, and the odd
// ones trade with the vector at the middle. Runs while every pair so taken
// is not above `lowest`, k lies past the two vectors and they
// lie before the middle. kGathered: the positions alone move, each value
// gathered from `source` at its position (top_value unused).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
template <class S, bool kGathered>
[[gnu::always_inline]] inline SkipRun skip_runs(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                                double lowest, double top_value, double top_position,
                                                const double* source) noexcept {
    using Vec = typename S::Vec;
    constexpr std::size_t kSpan = 2 * S::kLanes;
    constexpr int kArrays = kGathered ? 1 : 2;
    std::size_t mid = (low + 1 + high) / 2;
    const Vec floors = S::broadcast(lowest);
    const bool nan_floor = std::isnan(lowest);  // nothing is above it
    constexpr Moves kMoves = kGathered ? Moves::positions_gathered : Moves::pairs;
    while (low + kSpan <= mid && low + kSpan <= k) {
        if (!nan_floor) {
            Vec at_middle, first, second;
            values_at<S, kMoves>(at_middle, p.value, p.position, source, mid);
            values_at<S, kMoves>(first, p.value, p.position, source, low);
            values_at<S, kMoves>(second, p.value, p.position, source, low + S::kLanes);
            if (S::any_above(at_middle, floors) || S::any_above(S::evens(first, second), floors)) break;
        }
        double* const arrays[2] = {p.position, p.value};
        double* const tops[2] = {&top_position, &top_value};
        for (int a = 0; a < kArrays; ++a) {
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

// The steps of a block of a pass on AVX-512, without far runs and with
// them: two functions, so that the registers of each are its own.
template <Moves kMoves>
TH_TARGET_AVX512 [[gnu::noinline]] std::size_t steps_without_far_avx512(const Pairs& p, std::size_t first,
                                                                       std::size_t s, std::size_t m, std::size_t end,
                                                                       double pivot, bool nan_pivot,
                                                                       const double* source,
                                                                       double first_position) noexcept {
    return lomuto_steps<StepLanesAvx512, false, kMoves>(p, first, s, m, end, pivot, nan_pivot, source,
                                                        first_position);
}

template <Moves kMoves>
TH_TARGET_AVX512 [[gnu::noinline]] std::size_t steps_with_far_avx512(const Pairs& p, std::size_t first,
                                                                    std::size_t s, std::size_t m, std::size_t end,
                                                                    double pivot, bool nan_pivot, const double* source,
                                                                    double first_position) noexcept {
    return lomuto_steps<StepLanesAvx512, true, kMoves>(p, first, s, m, end, pivot, nan_pivot, source, first_position);
}

// Far runs pay on AVX-512 in the blocks of a pass before which few pairs
// have gone before the pivot (see StepLanesAvx512::kFarFront).
template <Moves kMoves>
TH_TARGET_AVX512 std::size_t steps_avx512(const Pairs& p, std::size_t first, std::size_t s, std::size_t m,
                                          std::size_t end, double pivot, bool nan_pivot, const double* source,
                                          double first_position) noexcept {
    const bool far = (s - first) * StepLanesAvx512::kFarShare < m - first;
    return (far ? steps_with_far_avx512<kMoves> : steps_without_far_avx512<kMoves>)(p, first, s, m, end, pivot,
                                                                                  nan_pivot, source, first_position);
}

template <Moves kMoves>
TH_TARGET_AVX2 std::size_t steps_avx2(const Pairs& p, std::size_t first, std::size_t s, std::size_t m,
                                      std::size_t end, double pivot, bool nan_pivot, const double* source,
                                      double first_position) noexcept {
    return lomuto_steps<StepLanesAvx2, true, kMoves>(p, first, s, m, end, pivot, nan_pivot, source, first_position);
}

}  // namespace

// read_values_avx512 and read_values_avx2 (lomuto_kernels.h).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // always inlined, as lomuto_steps
template <class S>
[[gnu::always_inline]] inline void read_values(const double* array, const double* position, double* out,
                                               std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + S::kLanes <= count; i += S::kLanes) S::store(out + i, S::values_at(array, S::load(position + i)));
    for (; i < count; ++i) out[i] = array[static_cast<std::size_t>(position[i])];
}
#pragma GCC diagnostic pop

TH_TARGET_AVX512 void read_values_avx512(const double* array, const double* position, double* out,
                                         std::size_t count) noexcept {
    read_values<StepLanesAvx512>(array, position, out, count);
}

TH_TARGET_AVX2 void read_values_avx2(const double* array, const double* position, double* out,
                                     std::size_t count) noexcept {
    read_values<StepLanesAvx2>(array, position, out, count);
}

TH_TARGET_AVX512 SkipRun skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                         double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx512, false>(p, low, high, k, lowest, top_value, top_position, nullptr);
}

TH_TARGET_AVX2 SkipRun skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                     double lowest, double top_value, double top_position) noexcept {
    return skip_runs<SkipLanesAvx2, false>(p, low, high, k, lowest, top_value, top_position, nullptr);
}

TH_TARGET_AVX512 SkipRun gathered_skip_runs_avx512(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                                  double lowest, double top_position, const double* source) noexcept {
    return skip_runs<SkipLanesAvx512, true>(p, low, high, k, lowest, 0.0, top_position, source);
}

TH_TARGET_AVX2 SkipRun gathered_skip_runs_avx2(const Pairs& p, std::size_t low, std::size_t high, std::size_t k,
                                              double lowest, double top_position, const double* source) noexcept {
    return skip_runs<SkipLanesAvx2, true>(p, low, high, k, lowest, 0.0, top_position, source);
}

constexpr VectorKernels kAvx2Kernels{8, steps_avx2<Moves::pairs>, steps_avx2<Moves::positions_of_lane>,
                                     steps_avx2<Moves::positions_gathered>, read_values_avx2, skip_runs_avx2,
                                     gathered_skip_runs_avx2, key_steps_avx2};
constexpr VectorKernels kAvx512Kernels{16, steps_avx512<Moves::pairs>, steps_avx512<Moves::positions_of_lane>,
                                       steps_avx512<Moves::positions_gathered>, read_values_avx512, skip_runs_avx512,
                                       gathered_skip_runs_avx512, key_steps_avx512};

const VectorKernels* vector_kernels() noexcept { return sort::kernels().lomuto; }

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

}  // namespace th::sorting::lomuto
