// GCC 12's AVX-512 intrinsics start an unmasked operation from an
// undefined register, which its flow analysis takes for a read of an
// uninitialised value once the intrinsics are inlined here (a certain one
// in the network of thirty-two registers).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "core/sort/quicksort_avx512.h"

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
#include "core/sort/pivot_random.h"
#include "core/sort/quicksort_avx2.h"

// The quicksort's templates compile for AVX-512 here (quicksort.h).
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512vl,avx512bw,bmi2")
#include "core/sort/quicksort.h"
#include "core/sort/quicksort_select.h"
#include "core/sort/quicksort_take.h"
#pragma GCC pop_options

// The quicksort of quicksort.h on vectors of eight keys: masks of a
// compare come in a mask register, pieces of up to kSmall keys sort in
// thirty-two registers, and 64-bit integers have their own min and max. A
// vector is split by one permute from a table and stored whole at both
// ends of the free space, never by a compress straight to memory: that
// store is many times slower on some processors that have AVX-512, while
// a permute is fast on all of them.
#define TH_AVX512_INLINE [[gnu::target("avx2,avx512f,avx512dq,avx512vl,avx512bw,bmi2"), gnu::always_inline]] inline

namespace th::sort {
namespace {

constexpr std::size_t kLanes = 8;
// Pieces up to this length go to the network (all thirty-two registers):
// the partitions stop a level earlier than at 128 keys in sixteen, which
// takes 3-5% more of a sort of 10^6 doubles (uniform, normal, NaNs or
// infinities among them).
constexpr std::size_t kSmall = 256;
// Partitions read this many values at a time from one end.
constexpr std::size_t kBlock = 64;
// Partitions of up to this many values go through a buffer.
constexpr std::size_t kShortPartition = 512;

// Lane orders by the mask of the lanes that go right: the lanes that stay
// left first, then the others, each in order. Byte j of an entry is the
// lane that goes to place j; a broadcast and a shift per place unpack it,
// work that runs beside the permute rather than on its port.
struct LaneOrders {
    std::uint64_t packed[256];
};

constexpr LaneOrders make_lane_orders() {
    LaneOrders t{};
    for (int mask = 0; mask < 256; ++mask) {
        int out = 0;
        for (int side = 0; side < 2; ++side)
            for (int lane = 0; lane < 8; ++lane)
                if (((mask >> lane) & 1) == side) t.packed[mask] |= std::uint64_t(lane) << (8 * out++);
    }
    return t;
}

constexpr LaneOrders kLaneOrders = make_lane_orders();

struct Doubles {
    using Key = double;
    static constexpr Key kPad = std::numeric_limits<double>::infinity();
    TH_AVX512_INLINE static __m512d min(__m512d a, __m512d b) { return _mm512_min_pd(a, b); }
    TH_AVX512_INLINE static __m512d max(__m512d a, __m512d b) { return _mm512_max_pd(a, b); }
    // max(a, b) in the lanes of k, src in the others.
    TH_AVX512_INLINE static __m512d mask_max(__m512d src, __mmask8 k, __m512d a, __m512d b) {
        return _mm512_mask_max_pd(src, k, a, b);
    }
    // Bit j set when lane j is above the pivot (kStrict: or equal to it).
    template <bool kStrict>
    TH_AVX512_INLINE static unsigned right_mask(__m512d v, __m512d pivot) {
        return _mm512_cmp_pd_mask(v, pivot, kStrict ? _CMP_GE_OQ : _CMP_GT_OQ);
    }
};

// Eight registers as rows of a matrix become its columns.
TH_AVX512_INLINE void transpose(__m512d* v) {
    __m512d t[8], s[8];
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm512_unpacklo_pd(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_pd(v[2 * i], v[2 * i + 1]);
    }
    // Pairs of two rows' lanes (0, 4) and (2, 6), or (1, 5) and (3, 7),
    // from two of the interleaved registers.
    const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
#pragma GCC unroll 8
    for (int h = 0; h < 8; h += 4) {
        s[h] = _mm512_permutex2var_pd(t[h], even, t[h + 2]);
        s[h + 1] = _mm512_permutex2var_pd(t[h], odd, t[h + 2]);
        s[h + 2] = _mm512_permutex2var_pd(t[h + 1], even, t[h + 3]);
        s[h + 3] = _mm512_permutex2var_pd(t[h + 1], odd, t[h + 3]);
    }
    // s[0]: lanes 0 and 4 of rows 0-3; s[1]: lanes 2 and 6; s[2]: 1 and 5;
    // s[3]: 3 and 7; s[4..7] the same of rows 4-7.
    constexpr int kColumn[4] = {0, 2, 1, 3};
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        v[kColumn[j]] = _mm512_shuffle_f64x2(s[j], s[j + 4], _MM_SHUFFLE(1, 0, 1, 0));
        v[kColumn[j] + 4] = _mm512_shuffle_f64x2(s[j], s[j + 4], _MM_SHUFFLE(3, 2, 3, 2));
    }
}

// The lanes of v whose bit of mask is clear first, then the others, each
// in order.
TH_AVX512_INLINE __m512d clear_lanes_first(__m512d v, __mmask8 mask) {
    const __m512i shifts = _mm512_setr_epi64(0, 8, 16, 24, 32, 40, 48, 56);
    const __m512i order =
        _mm512_srlv_epi64(_mm512_set1_epi64(static_cast<long long>(kLaneOrders.packed[mask])), shifts);
    return _mm512_permutexvar_pd(order, v);
}

// Compare-exchanges inside one register between lanes d apart: t holds
// each lane's partner, the lower lane of a pair keeps the minimum and the
// upper (the lanes of `upper`) the maximum.
template <class K>
TH_AVX512_INLINE __m512d exchange_lanes(__m512d v, __m512d t, __mmask8 upper) {
    return K::mask_max(K::min(v, t), upper, v, t);
}

// The quicksort's vector kind for keys of kind K (quicksort.h).
template <class K>
struct Avx512 : K {
    using Key = typename K::Key;
    using Vec = __m512d;
    static constexpr std::size_t kLanes = sort::kLanes;
    static constexpr std::size_t kSmall = sort::kSmall;
    static constexpr std::size_t kBlock = sort::kBlock;
    static constexpr std::size_t kShortPartition = sort::kShortPartition;
    // The 19 exchanges of the best known network for eight.
    static constexpr int kColumns[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                            {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                            {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};

    TH_AVX512_INLINE static Vec load(const Key* at) { return _mm512_loadu_pd(reinterpret_cast<const double*>(at)); }
    TH_AVX512_INLINE static void store(Key* at, Vec v) { _mm512_storeu_pd(reinterpret_cast<double*>(at), v); }
    TH_AVX512_INLINE static Vec broadcast(Key key) {
        if constexpr (std::is_same_v<Key, double>)
            return _mm512_set1_pd(key);
        else
            return _mm512_castsi512_pd(_mm512_set1_epi64(key));
    }
    TH_AVX512_INLINE static __mmask8 first(std::size_t count) {
        return static_cast<__mmask8>((1u << count) - 1);
    }
    TH_AVX512_INLINE static Vec load_first(const Key* at, std::size_t count, Vec pad) {
        return _mm512_mask_loadu_pd(pad, first(count), reinterpret_cast<const double*>(at));
    }
    TH_AVX512_INLINE static void store_first(Key* at, std::size_t count, Vec v) {
        _mm512_mask_storeu_pd(reinterpret_cast<double*>(at), first(count), v);
    }
    TH_AVX512_INLINE static Vec clear_lanes_first(Vec v, unsigned mask) {
        return sort::clear_lanes_first(v, static_cast<__mmask8>(mask));
    }
    // Lanes four apart, two apart, then neighbours.
    TH_AVX512_INLINE static Vec exchange_in_register(Vec v) {
        v = exchange_lanes<K>(v, _mm512_shuffle_f64x2(v, v, _MM_SHUFFLE(1, 0, 3, 2)), 0xF0);
        v = exchange_lanes<K>(v, _mm512_permutex_pd(v, _MM_SHUFFLE(1, 0, 3, 2)), 0xCC);
        return exchange_lanes<K>(v, _mm512_permute_pd(v, 0x55), 0xAA);
    }
    TH_AVX512_INLINE static Vec reverse(Vec v) {
        return _mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    TH_AVX512_INLINE static void transpose(Vec* v) { sort::transpose(v); }
    TH_AVX512_INLINE static Vec count_equal(Vec count, Vec v, Vec key) {
        const __m512i c = _mm512_castpd_si512(count);
        const __mmask8 equal = _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(v), _mm512_castpd_si512(key));
        return _mm512_castsi512_pd(_mm512_mask_add_epi64(c, equal, c, _mm512_set1_epi64(1)));
    }
    TH_AVX512_INLINE static std::size_t lanes_total(Vec count) {
        return static_cast<std::size_t>(_mm512_reduce_add_epi64(_mm512_castpd_si512(count)));
    }
    // The classes of a double by one instruction each (the bits of the
    // class test: quiet NaN 0x01, +0 0x02, -0 0x04, +inf 0x08, -inf 0x10,
    // signalling NaN 0x80).
    TH_AVX512_INLINE static unsigned number_lanes(Vec v) { return 0xFF & ~unsigned{_mm512_fpclass_pd_mask(v, 0x9F)}; }
    TH_AVX512_INLINE static unsigned zero_or_nan_lanes(Vec v) { return _mm512_fpclass_pd_mask(v, 0x87); }
    TH_AVX512_INLINE static unsigned nan_lanes(Vec v) { return _mm512_fpclass_pd_mask(v, 0x81); }
    // The lanes of mask first, in order, by a compress into a register.
    TH_AVX512_INLINE static Vec lanes_first(Vec v, unsigned mask) {
        return compress8(v, mask);
    }
    // The -0.0 lanes' bits gathered from the chosen lanes' places.
    TH_AVX512_INLINE static std::uint64_t sign_bits(Vec v, unsigned mask) {
        return _pext_u32(_mm512_movepi64_mask(_mm512_castpd_si512(v)), mask);
    }
    TH_AVX512_INLINE static Vec zeros_of(std::uint64_t bits) {
        return _mm512_maskz_mov_pd(static_cast<__mmask8>(bits), _mm512_set1_pd(-0.0));
    }
    TH_AVX512_INLINE static void sort_small(Key* a, std::size_t n) {
        if (n <= 1) return;
        if (n <= 64)
            quicksort::sort_short<Avx512, 8>(a, n);
        else if (n <= 128)
            quicksort::sort_short<Avx512, 16>(a, n);
        else
            quicksort::sort_short<Avx512, 32>(a, n);
    }
};

}  // namespace

void sort_avx512(double* values, std::size_t n) noexcept { quicksort::sort_all<Avx512<Doubles>>(values, n); }

void select_avx512(double* values, std::size_t n, const std::size_t* at, std::size_t count) noexcept {
    PivotRandom random;
    quicksort::select_at<Avx512<Doubles>>(values, n, at, count, random);
}

void place_aside_avx512(const double* aside, std::size_t n, double* zeros, double* nans) noexcept {
    quicksort::place_aside<Avx512<Doubles>>(aside, n, zeros, nans);
}

void write_zeros_avx512(const std::uint64_t* signs, std::size_t n, double* out) noexcept {
    quicksort::write_zeros<Avx512<Doubles>>(signs, n, out);
}

int run_avx512(const double* values, std::size_t n) noexcept {
    return runs::way_of<Avx512<Doubles>, true>(values, n);
}

std::size_t take_avx512(const double* in, std::size_t m, double pivot, TakeNumbers how, bool mixed,
                        Intake& to) noexcept {
    return quicksort::take<Avx512<Doubles>>(in, m, pivot, how, mixed, to);
}

}  // namespace th::sort
