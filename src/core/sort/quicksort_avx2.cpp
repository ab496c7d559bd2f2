#include "core/sort/quicksort_avx2.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"

// The quicksort's templates compile for AVX2 here (quicksort.h).
#pragma GCC push_options
#pragma GCC target("avx2")
#include "core/sort/quicksort.h"
#include "core/sort/quicksort_select.h"
#include "core/sort/quicksort_take.h"
#pragma GCC pop_options

// The quicksort of quicksort.h with partitions that run four keys
// at a time and pieces of at most kSmall keys sorted in registers by a
// bitonic network. The keys live in registers as doubles whatever they
// are: the network's lane moves do not look at the bits, and a kind of key
// (Doubles below) brings the compare, min and max. Doubles
// hold no NaN, so min and max are exact compare-exchanges; a key above
// every key of the input pads a short piece to whole vectors.
#define TH_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

namespace th::sort {
namespace {

constexpr std::size_t kLanes = 4;
// Pieces up to this length go to the network (sixteen registers).
constexpr std::size_t kSmall = 64;
// Partitions read this many values at a time from one end.
constexpr std::size_t kBlock = 32;
// Partitions of up to this many values go through a buffer.
constexpr std::size_t kShortPartition = 256;

// Lane orders by two disjoint masks, low | high << 4: the lanes of low
// first, then those of neither, then those of high, each in order.
struct ApartOrders {
    alignas(32) std::int32_t index[256][8];
};

constexpr ApartOrders make_apart_orders() {
    ApartOrders t{};
    for (int low = 0; low < 16; ++low)
        for (int high = 0; high < 16; ++high) {
            if ((low & high) != 0) continue;
            int out = 0;
            for (int group = 0; group < 3; ++group)
                for (int lane = 0; lane < 4; ++lane) {
                    const int bit = 1 << lane;
                    const int of = (low & bit) != 0 ? 0 : (high & bit) != 0 ? 2 : 1;
                    if (of != group) continue;
                    t.index[low | high << 4][2 * out] = 2 * lane;
                    t.index[low | high << 4][2 * out + 1] = 2 * lane + 1;
                    ++out;
                }
        }
    return t;
}

constexpr ApartOrders kApartOrders = make_apart_orders();

// The sign bits of the lanes of a mask, packed in lane order, by mask |
// signs << 4 (the lanes' sign bits).
struct PackedSigns {
    std::uint8_t bits[256];
};

constexpr PackedSigns make_packed_signs() {
    PackedSigns t{};
    for (int mask = 0; mask < 16; ++mask)
        for (int signs = 0; signs < 16; ++signs) {
            int out = 0;
            for (int lane = 0; lane < 4; ++lane)
                if ((mask >> lane & 1) != 0) {
                    t.bits[mask | signs << 4] |= static_cast<std::uint8_t>((signs >> lane & 1) << out);
                    ++out;
                }
        }
    return t;
}

constexpr PackedSigns kPackedSigns = make_packed_signs();

struct Doubles {
    using Key = double;
    static constexpr Key kPad = std::numeric_limits<double>::infinity();
    TH_AVX2_INLINE static __m256d min(__m256d a, __m256d b) { return _mm256_min_pd(a, b); }
    TH_AVX2_INLINE static __m256d max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
    // Bit j set when lane j is above the pivot (kStrict: or equal to it).
    template <bool kStrict>
    TH_AVX2_INLINE static int right_mask(__m256d v, __m256d pivot) {
        return _mm256_movemask_pd(_mm256_cmp_pd(v, pivot, kStrict ? _CMP_GE_OQ : _CMP_GT_OQ));
    }
};

// The lanes of v whose bit of mask is clear first, then the others, each
// in order.
TH_AVX2_INLINE __m256d clear_lanes_first(__m256d v, int mask) { return compress4(v, ~static_cast<unsigned>(mask) & 0xF); }

// The quicksort's vector kind for keys of kind K (quicksort.h).
template <class K>
struct Avx2 : K {
    using Key = typename K::Key;
    using Vec = __m256d;
    static constexpr std::size_t kLanes = sort::kLanes;
    static constexpr std::size_t kSmall = sort::kSmall;
    static constexpr std::size_t kBlock = sort::kBlock;
    static constexpr std::size_t kShortPartition = sort::kShortPartition;
    // The best network for four.
    static constexpr int kColumns[5][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};

    TH_AVX2_INLINE static Vec load(const Key* at) { return _mm256_loadu_pd(reinterpret_cast<const double*>(at)); }
    TH_AVX2_INLINE static void store(Key* at, Vec v) { _mm256_storeu_pd(reinterpret_cast<double*>(at), v); }
    TH_AVX2_INLINE static Vec broadcast(Key key) {
        if constexpr (std::is_same_v<Key, double>)
            return _mm256_set1_pd(key);
        else
            return _mm256_castsi256_pd(_mm256_set1_epi64x(key));
    }
    TH_AVX2_INLINE static __m256i first(std::size_t count) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)), _mm256_setr_epi64x(0, 1, 2, 3));
    }
    TH_AVX2_INLINE static Vec load_first(const Key* at, std::size_t count, Vec pad) {
        const __m256i lanes = first(count);
        return _mm256_blendv_pd(pad, _mm256_maskload_pd(reinterpret_cast<const double*>(at), lanes),
                                _mm256_castsi256_pd(lanes));
    }
    TH_AVX2_INLINE static void store_first(Key* at, std::size_t count, Vec v) {
        _mm256_maskstore_pd(reinterpret_cast<double*>(at), first(count), v);
    }
    TH_AVX2_INLINE static Vec clear_lanes_first(Vec v, unsigned mask) {
        return sort::clear_lanes_first(v, static_cast<int>(mask));
    }
    // Lanes two apart, then neighbours.
    TH_AVX2_INLINE static Vec exchange_in_register(Vec v) {
        Vec t = _mm256_permute2f128_pd(v, v, 1);
        v = _mm256_blend_pd(K::min(v, t), K::max(v, t), 0b1100);
        t = _mm256_permute_pd(v, 0b0101);
        return _mm256_blend_pd(K::min(v, t), K::max(v, t), 0b1010);
    }
    TH_AVX2_INLINE static Vec reverse(Vec v) { return _mm256_permute4x64_pd(v, 0x1B); }
    TH_AVX2_INLINE static Vec count_equal(Vec count, Vec v, Vec key) {
        const __m256i equal = _mm256_cmpeq_epi64(_mm256_castpd_si256(v), _mm256_castpd_si256(key));
        return _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_castpd_si256(count), equal));
    }
    TH_AVX2_INLINE static std::size_t lanes_total(Vec count) {
        alignas(32) std::uint64_t lanes[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_castpd_si256(count));
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    // Above zero and below infinity in magnitude; a NaN is neither.
    TH_AVX2_INLINE static unsigned number_lanes(Vec v) {
        const __m256d size = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(size, _mm256_setzero_pd(), _CMP_GT_OQ),
                                             _mm256_cmp_pd(size, _mm256_set1_pd(K::kPad), _CMP_LT_OQ));
        return static_cast<unsigned>(_mm256_movemask_pd(inside));
    }
    // Equal to zero or unordered: one compare for both.
    TH_AVX2_INLINE static unsigned zero_or_nan_lanes(Vec v) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_UQ)));
    }
    TH_AVX2_INLINE static unsigned nan_lanes(Vec v) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q)));
    }
    // The lanes of mask first, in order.
    TH_AVX2_INLINE static Vec lanes_first(Vec v, unsigned mask) { return compress4(v, mask); }
    TH_AVX2_INLINE static std::uint64_t sign_bits(Vec v, unsigned mask) {
        return kPackedSigns.bits[mask | static_cast<unsigned>(_mm256_movemask_pd(v)) << 4];
    }
    // Each lane's bit moved to its sign.
    TH_AVX2_INLINE static Vec zeros_of(std::uint64_t bits) {
        const __m256i lane_bits = _mm256_srlv_epi64(_mm256_set1_epi64x(static_cast<long long>(bits)),
                                                    _mm256_setr_epi64x(0, 1, 2, 3));
        return _mm256_castsi256_pd(_mm256_slli_epi64(lane_bits, 63));
    }
    // The lanes of low first and those of high last (a take's split: one
    // permute where two would place the two ends apart).
    TH_AVX2_INLINE static Vec apart(Vec v, unsigned low, unsigned high) {
        const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kApartOrders.index[low | high << 4]));
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), order));
    }
    TH_AVX2_INLINE static void transpose(Vec* v) {
        const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]);
        const __m256d t1 = _mm256_unpackhi_pd(v[0], v[1]);
        const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]);
        const __m256d t3 = _mm256_unpackhi_pd(v[2], v[3]);
        v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    TH_AVX2_INLINE static void sort_small(Key* a, std::size_t n) {
        if (n <= 1) return;
        if (n <= 16)
            quicksort::sort_short<Avx2, 4>(a, n);
        else if (n <= 32)
            quicksort::sort_short<Avx2, 8>(a, n);
        else
            quicksort::sort_short<Avx2, 16>(a, n);
    }
};

}  // namespace

void sort_avx2(double* values, std::size_t n) noexcept { quicksort::sort_all<Avx2<Doubles>>(values, n); }

void select_avx2(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept {
    PivotRandom random;
    quicksort::select_at<Avx2<Doubles>>(values, n, at, count, random);
}

void place_aside_avx2(const double* aside, std::size_t n, double* zeros, double* nans) noexcept {
    quicksort::place_aside<Avx2<Doubles>>(aside, n, zeros, nans);
}

void write_zeros_avx2(const std::uint64_t* signs, std::size_t n, double* out) noexcept {
    quicksort::write_zeros<Avx2<Doubles>>(signs, n, out);
}

int run_avx2(const double* values, std::size_t n) noexcept {
    return runs::way_of<Avx2<Doubles>, true>(values, n);
}

std::size_t take_avx2(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed,
                      Intake& to) noexcept {
    return quicksort::take<Avx2<Doubles>>(in, m, pivot, how, mixed, to);
}

namespace {

// How an element of the few-way split compares with a splitter, as a
// vector mask and alone.
struct SplitDoubles {
    using Key = double;
    TH_AVX2_INLINE static __m256d broadcast(double s) { return _mm256_set1_pd(s); }
    // Not at or below: above, or NaN (whose key is above every splitter's).
    TH_AVX2_INLINE static __m256d above(__m256d v, __m256d s) { return _mm256_cmp_pd(v, s, _CMP_NLE_UQ); }
    static bool above(double v, double s) noexcept { return !(v <= s); }
};

struct SplitKeys {
    using Key = std::uint64_t;
    static constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    // Splitters are held with the top bit flipped, for a signed compare.
    TH_AVX2_INLINE static __m256d broadcast(std::uint64_t s) {
        return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<std::int64_t>(s ^ kTop)));
    }
    TH_AVX2_INLINE static __m256d above(__m256d v, __m256d s) {
        const __m256i top = _mm256_set1_epi64x(static_cast<std::int64_t>(kTop));
        const __m256i flipped = _mm256_xor_si256(_mm256_castpd_si256(v), top);
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(flipped, _mm256_castpd_si256(s)));
    }
    static bool above(std::uint64_t v, std::uint64_t s) noexcept { return v > s; }
};

template <class K>
std::size_t part_of(typename K::Key v, const typename K::Key* splitters, std::size_t count) noexcept {
    std::size_t part = 0;
    for (std::size_t j = 0; j < count; ++j) part += K::above(v, splitters[j]);
    return part;
}

template <class K, std::size_t kCount>
TH_AVX2_INLINE void count_parts(const typename K::Key* in, std::size_t m, const typename K::Key* splitters,
                                std::size_t* part_counts) {
    __m256d s[kCount];
    __m256i above[kCount];  // per lane, less one for each key above splitter j
    for (std::size_t j = 0; j < kCount; ++j) {
        s[j] = K::broadcast(splitters[j]);
        above[j] = _mm256_setzero_si256();
    }
    std::size_t i = 0;
    for (; i + kLanes <= m; i += kLanes) {
        const __m256d v = Avx2<Doubles>::load(reinterpret_cast<const double*>(in + i));
        for (std::size_t j = 0; j < kCount; ++j)
            above[j] = _mm256_sub_epi64(above[j], _mm256_castpd_si256(K::above(v, s[j])));
    }
    // total[j + 1]: the keys above splitter j; part j holds those above
    // splitter j - 1 less those above splitter j.
    std::size_t total[kCount + 1] = {m};
    for (std::size_t j = 0; j < kCount; ++j) {
        alignas(32) std::uint64_t lanes[kLanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), above[j]);
        total[j + 1] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        for (std::size_t t = i; t < m; ++t) total[j + 1] += K::above(in[t], splitters[j]);
    }
    for (std::size_t p = 0; p < kCount; ++p) part_counts[p] += total[p] - total[p + 1];
    part_counts[kCount] += total[kCount];
}

template <class K, std::size_t kCount>
TH_AVX2_INLINE void scatter_parts(const typename K::Key* in, std::size_t m, const typename K::Key* splitters,
                                  typename K::Key* out, std::size_t* at, const std::size_t* end) {
    __m256d s[kCount];
    for (std::size_t j = 0; j < kCount; ++j) s[j] = K::broadcast(splitters[j]);
    std::size_t i = 0;
    for (; i + kLanes <= m; i += kLanes) {
        bool room = true;
        for (std::size_t p = 0; p <= kCount; ++p) room &= at[p] + kLanes <= end[p];
        if (!room) break;
        const __m256d v = Avx2<Doubles>::load(reinterpret_cast<const double*>(in + i));
        int above[kCount];
        for (std::size_t j = 0; j < kCount; ++j) above[j] = _mm256_movemask_pd(K::above(v, s[j]));
        // Part p takes the lanes above splitter p - 1 and not above
        // splitter p, packed to the front of the store.
        for (std::size_t p = 0; p <= kCount; ++p) {
            const int taken = (p == 0 ? 0xF : above[p - 1]) & ~(p == kCount ? 0 : above[p]);
            Avx2<Doubles>::store(reinterpret_cast<double*>(out + at[p]), compress4(v, static_cast<unsigned>(taken)));
            at[p] += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(taken)));
        }
    }
    for (; i < m; ++i) out[at[part_of<K>(in[i], splitters, kCount)]++] = in[i];
}

template <class K>
[[gnu::target("avx2")]] void count_parts_of(const typename K::Key* in, std::size_t m,
                                            const typename K::Key* splitters, std::size_t count,
                                            std::size_t* part_counts) noexcept {
    if (count == 1)
        count_parts<K, 1>(in, m, splitters, part_counts);
    else
        count_parts<K, 2>(in, m, splitters, part_counts);
}

template <class K>
[[gnu::target("avx2")]] void scatter_parts_of(const typename K::Key* in, std::size_t m,
                                              const typename K::Key* splitters, std::size_t count,
                                              typename K::Key* out, std::size_t* at, const std::size_t* end) noexcept {
    if (count == 1)
        scatter_parts<K, 1>(in, m, splitters, out, at, end);
    else
        scatter_parts<K, 2>(in, m, splitters, out, at, end);
}

}  // namespace

void count_parts_avx2(const double* in, std::size_t m, const double* splitters, std::size_t count,
                      std::size_t* part_counts) noexcept {
    count_parts_of<SplitDoubles>(in, m, splitters, count, part_counts);
}

void count_parts_avx2(const std::uint64_t* in, std::size_t m, const std::uint64_t* splitters, std::size_t count,
                      std::size_t* part_counts) noexcept {
    count_parts_of<SplitKeys>(in, m, splitters, count, part_counts);
}

void scatter_parts_avx2(const double* in, std::size_t m, const double* splitters, std::size_t count, double* out,
                        std::size_t* at, const std::size_t* end) noexcept {
    scatter_parts_of<SplitDoubles>(in, m, splitters, count, out, at, end);
}

void scatter_parts_avx2(const std::uint64_t* in, std::size_t m, const std::uint64_t* splitters, std::size_t count,
                        std::uint64_t* out, std::size_t* at, const std::size_t* end) noexcept {
    scatter_parts_of<SplitKeys>(in, m, splitters, count, out, at, end);
}

[[gnu::target("avx2")]] void doubles_to_keys(std::uint64_t* keys, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) keys[i] = number_key(std::bit_cast<double>(keys[i]));
}

}  // namespace th::sort
