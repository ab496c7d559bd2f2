// argpartition's Lomuto steps over a long lane read as keys, a vector of
// items at a time (see lomuto_kernels.h): the passes, the reading of the
// lane into items and the items back into pairs.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/cpu_features.h"
#include "sorting/lomuto_kernels.h"
#include "sorting/lomuto_lanes.h"

namespace th::sorting::lomuto {
namespace {

using namespace detail;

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

// The items as far_run moves them: one array, tested by their keys.
template <class S>
struct KeyRunLayout {
    static constexpr std::size_t kArrays = 1;
    const KeyedLane& lane;
    double* bits_of;
    KeyPivot<S> by;  // a copy, which stays in registers

    void arrays(double* (&to)[1]) const noexcept { to[0] = bits_of; }
    [[gnu::always_inline]] typename S::Before test(std::size_t m, typename S::Vec (&moved)[1]) const noexcept {
        moved[0] = S::load(bits_of + m);
        return keys_before<S>(lane, m, moved[0], by);
    }
    void rest(std::size_t, typename S::Vec (&)[1]) const noexcept {}
};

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
// long, in far runs (far_run): the items of each vector before the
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
    // The lane is read a block at a time, at least a run ahead of the steps,
    // so that its items are still in the core's cache when the steps reach
    // them; the steps read no item from `read` on.
    constexpr std::size_t kReadBlock = 2048;
    std::size_t read = std::clamp(reading.from, low, high);
    std::size_t s = low, m = low;
    while (m < high) {
        if (read < high && read < m + kFarRun + kLanes) {
            const std::size_t to = std::min(high, read + kReadBlock);
            read_keys(lane, read, to);
            if (reading.swapped >= read && reading.swapped < to) items[reading.swapped] = lane.item_at(high);
            read = to;
        }
        if (m + kLanes <= read) {
            if (s + S::kFarFront <= m) {
                m = far_run<S, false>(KeyRunLayout<S>{lane, bits_of, by}, s, m, read);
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
    place_front_after_run(items + s, front, g, run);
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

}  // namespace

TH_TARGET_AVX512 std::size_t key_steps_avx512(const KeyedLane& lane, std::size_t low, std::size_t high,
                                              std::int64_t pivot, KeyReading reading) noexcept {
    return key_steps<StepLanesAvx512>(lane, low, high, pivot, reading);
}

TH_TARGET_AVX2 std::size_t key_steps_avx2(const KeyedLane& lane, std::size_t low, std::size_t high,
                                          std::int64_t pivot, KeyReading reading) noexcept {
    return key_steps<StepLanesAvx2>(lane, low, high, pivot, reading);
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
