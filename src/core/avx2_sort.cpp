#include "core/avx2_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/cpu_features.h"
#include "core/ordering.h"

// A quicksort whose partitions run four keys at a time and whose pieces of
// at most kSmall keys are sorted in registers by a bitonic network. The
// keys live in registers as doubles whatever they are: the network's lane
// moves do not look at the bits, and a kind of key (Doubles, Signed below)
// brings its own compare, min and max. Doubles hold no NaN, so min and max
// are exact compare-exchanges; a key above every key of the input pads a
// short piece to whole vectors.
#define TH_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

namespace th::radix {
namespace {

constexpr std::size_t kLanes = 4;
// Pieces up to this length go to the network (sixteen registers).
constexpr std::size_t kSmall = 64;
// Partitions read this many values at a time from one end.
constexpr std::size_t kBlock = 32;
// From this length on a pivot is the median of a larger sample.
constexpr std::size_t kSampledPivot = 4096;
// Partitions of up to this many values go through a buffer.
constexpr std::size_t kShortPartition = 256;

// Lane orders for a 32-bit permute, by the mask of the lanes that go
// right: the lanes that stay left first, then the others, each in order.
struct LaneOrders {
    alignas(32) std::int32_t index[16][8];
};

constexpr LaneOrders make_lane_orders() {
    LaneOrders t{};
    for (int mask = 0; mask < 16; ++mask) {
        int out = 0;
        for (int side = 0; side < 2; ++side)
            for (int lane = 0; lane < 4; ++lane)
                if (((mask >> lane) & 1) == side) {
                    t.index[mask][2 * out] = 2 * lane;
                    t.index[mask][2 * out + 1] = 2 * lane + 1;
                    ++out;
                }
    }
    return t;
}

constexpr LaneOrders kLaneOrders = make_lane_orders();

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

// Signed 64-bit integers: unsigned keys with their top bit flipped.
struct Signed {
    using Key = std::int64_t;
    static constexpr Key kPad = std::numeric_limits<std::int64_t>::max();
    TH_AVX2_INLINE static __m256d above(__m256d a, __m256d b) {
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }
    TH_AVX2_INLINE static __m256d min(__m256d a, __m256d b) { return _mm256_blendv_pd(a, b, above(a, b)); }
    TH_AVX2_INLINE static __m256d max(__m256d a, __m256d b) { return _mm256_blendv_pd(b, a, above(a, b)); }
    template <bool kStrict>
    TH_AVX2_INLINE static int right_mask(__m256d v, __m256d pivot) {
        if constexpr (kStrict)
            return _mm256_movemask_pd(above(pivot, v)) ^ 0xF;
        else
            return _mm256_movemask_pd(above(v, pivot));
    }
};

template <class K>
TH_AVX2_INLINE __m256d load(const typename K::Key* at) {
    return _mm256_loadu_pd(reinterpret_cast<const double*>(at));
}

template <class K>
TH_AVX2_INLINE void store(typename K::Key* at, __m256d v) {
    _mm256_storeu_pd(reinterpret_cast<double*>(at), v);
}

template <class K>
TH_AVX2_INLINE __m256d broadcast(typename K::Key key) {
    if constexpr (std::is_same_v<typename K::Key, double>)
        return _mm256_set1_pd(key);
    else
        return _mm256_castsi256_pd(_mm256_set1_epi64x(key));
}

template <class K>
TH_AVX2_INLINE void exchange(__m256d& a, __m256d& b) {
    const __m256d low = K::min(a, b);
    b = K::max(a, b);
    a = low;
}

// Compare-exchanges inside one register: lanes two apart, then neighbours.
template <class K>
TH_AVX2_INLINE __m256d exchange_halves(__m256d v) {
    const __m256d t = _mm256_permute2f128_pd(v, v, 1);
    return _mm256_blend_pd(K::min(v, t), K::max(v, t), 0b1100);
}

template <class K>
TH_AVX2_INLINE __m256d exchange_neighbours(__m256d v) {
    const __m256d t = _mm256_permute_pd(v, 0b0101);
    return _mm256_blend_pd(K::min(v, t), K::max(v, t), 0b1010);
}

TH_AVX2_INLINE void transpose(__m256d* v) {
    const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]);
    const __m256d t1 = _mm256_unpackhi_pd(v[0], v[1]);
    const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]);
    const __m256d t3 = _mm256_unpackhi_pd(v[2], v[3]);
    v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// k registers holding a bitonic sequence come out ascending.
template <class K, int k>
TH_AVX2_INLINE void clean(__m256d* v) {
#pragma GCC unroll 16
    for (int d = k / 2; d >= 1; d /= 2)
#pragma GCC unroll 16
        for (int i = 0; i < k; ++i)
            if ((i & d) == 0) exchange<K>(v[i], v[i + d]);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) v[i] = exchange_neighbours<K>(exchange_halves<K>(v[i]));
}

// Two ascending runs of k registers each become one of 2k: the first run
// followed by the second reversed is bitonic, and one step of exchanges
// between them leaves two bitonic halves, the lower below the upper.
template <class K, int k>
TH_AVX2_INLINE void merge(__m256d* v) {
    __m256d upper[k];
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) upper[i] = _mm256_permute4x64_pd(v[2 * k - 1 - i], 0x1B);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) exchange<K>(v[i], upper[i]);
#pragma GCC unroll 16
    for (int i = 0; i < k; ++i) v[k + i] = upper[i];
    clean<K, k>(v);
    clean<K, k>(v + k);
}

// r registers ascending, read row after row: each group of four is sorted
// lane by lane and transposed into four runs, and the runs are merged.
template <class K, int r>
TH_AVX2_INLINE void sort_registers(__m256d* v) {
#pragma GCC unroll 16
    for (int g = 0; g < r; g += 4) {
        exchange<K>(v[g], v[g + 1]);
        exchange<K>(v[g + 2], v[g + 3]);
        exchange<K>(v[g], v[g + 2]);
        exchange<K>(v[g + 1], v[g + 3]);
        exchange<K>(v[g + 1], v[g + 2]);
        transpose(v + g);
    }
#pragma GCC unroll 16
    for (int g = 0; g < r; g += 2) merge<K, 1>(v + g);
#pragma GCC unroll 16
    for (int g = 0; g < r; g += 4) merge<K, 2>(v + g);
    if constexpr (r >= 8) {
#pragma GCC unroll 16
        for (int g = 0; g < r; g += 8) merge<K, 4>(v + g);
    }
    if constexpr (r >= 16) merge<K, 8>(v);
}

// n <= 4r keys through r registers.
template <class K, int r>
TH_AVX2_INLINE void sort_short(typename K::Key* a, std::size_t n) {
    const __m256d pad = broadcast<K>(K::kPad);
    const std::size_t whole = n / kLanes;
    const std::size_t rest = n % kLanes;
    const __m256i tail = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(rest)),
                                            _mm256_setr_epi64x(0, 1, 2, 3));
    double* at = reinterpret_cast<double*>(a);
    __m256d v[r];
#pragma GCC unroll 16
    for (int i = 0; i < r; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        if (j < whole)
            v[i] = _mm256_loadu_pd(at + kLanes * j);
        else if (j == whole && rest != 0)
            v[i] = _mm256_blendv_pd(pad, _mm256_maskload_pd(at + kLanes * j, tail), _mm256_castsi256_pd(tail));
        else
            v[i] = pad;
    }
    sort_registers<K, r>(v);
#pragma GCC unroll 16
    for (int i = 0; i < r; ++i) {
        const std::size_t j = static_cast<std::size_t>(i);
        if (j < whole)
            _mm256_storeu_pd(at + kLanes * j, v[i]);
        else if (j == whole && rest != 0)
            _mm256_maskstore_pd(at + kLanes * j, tail, v[i]);
    }
}

template <class K>
TH_AVX2_INLINE void sort_small(typename K::Key* a, std::size_t n) {
    if (n <= 1) return;
    if (n <= 16)
        sort_short<K, 4>(a, n);
    else if (n <= 32)
        sort_short<K, 8>(a, n);
    else
        sort_short<K, 16>(a, n);
}

// The lanes of v whose bit of mask is clear first, then the others, each
// in order.
TH_AVX2_INLINE __m256d clear_lanes_first(__m256d v, int mask) {
    const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneOrders.index[mask]));
    return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(v), order));
}

// One vector to both ends of the free space: the keys that stay left to
// the left end, the others to the right end. The right store goes first:
// when the free space is one vector long, both write the same bytes.
template <class K, bool kStrict>
TH_AVX2_INLINE void place(typename K::Key* a, __m256d v, __m256d pivot, std::size_t& left, std::size_t& right) {
    const int mask = K::template right_mask<kStrict>(v, pivot);
    const __m256d sorted = clear_lanes_first(v, mask);
    const std::size_t to_right = static_cast<std::size_t>(std::popcount(static_cast<unsigned>(mask)));
    store<K>(a + right - kLanes, sorted);
    right -= to_right;
    store<K>(a + left, sorted);
    left += kLanes - to_right;
}

// The keys of a[0, m) that go right (above the pivot; kStrict: or equal)
// behind the others, in place, m a whole number of vectors above
// kShortPartition; returns how many stay left. The first and the last
// kBlock keys are held aside, so that the free space at either end is a
// block long when a block is placed; each step reads a block from the end
// with less of it (a choice per block, not per vector).
template <class K, bool kStrict>
TH_AVX2_INLINE std::size_t partition_long(typename K::Key* a, std::size_t m, __m256d pivot) {
    using Key = typename K::Key;
    alignas(32) Key aside[2 * kBlock];
    std::copy(a, a + kBlock, aside);
    std::copy(a + m - kBlock, a + m, aside + kBlock);
    std::size_t read_left = kBlock, read_right = m - kBlock;
    std::size_t left = 0, right = m;
    while (read_right - read_left >= kBlock) {
        const bool from_left = read_left - left <= right - read_right;
        const std::size_t at = from_left ? read_left : read_right - kBlock;
        __m256d v[kBlock / kLanes];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kBlock / kLanes; ++i) v[i] = load<K>(a + at + kLanes * i);
        // Moved by masks, not a branch: which end comes next cannot be
        // foreseen, and a branch on it would be mispredicted half the time.
        const std::size_t left_mask = 0 - static_cast<std::size_t>(from_left);
        read_left += kBlock & left_mask;
        read_right -= kBlock & ~left_mask;
#pragma GCC unroll 16
        for (std::size_t i = 0; i < kBlock / kLanes; ++i) place<K, kStrict>(a, v[i], pivot, left, right);
    }
    while (read_left < read_right) {
        const bool from_left = read_left - left <= right - read_right;
        const std::size_t at = from_left ? read_left : read_right - kLanes;
        const __m256d v = load<K>(a + at);
        const std::size_t left_mask = 0 - static_cast<std::size_t>(from_left);
        read_left += kLanes & left_mask;
        read_right -= kLanes & ~left_mask;
        place<K, kStrict>(a, v, pivot, left, right);
    }
    for (std::size_t i = 0; i < 2 * kBlock; i += kLanes) place<K, kStrict>(a, load<K>(aside + i), pivot, left, right);
    return left;
}

// Moves the keys above p (kStrict: or equal to it) behind the others;
// returns how many stay left. n > kSmall.
template <class K, bool kStrict>
TH_AVX2_INLINE std::size_t partition(typename K::Key* a, std::size_t n, typename K::Key p) {
    using Key = typename K::Key;
    const __m256d pivot = broadcast<K>(p);
    const std::size_t m = n - n % kLanes;
    std::size_t left = 0, right = m;
    if (m <= kShortPartition) {
        // Short: through a buffer, with no choice of ends to make.
        alignas(32) Key out[kShortPartition];
        for (std::size_t i = 0; i < m; i += kLanes) place<K, kStrict>(out, load<K>(a + i), pivot, left, right);
        std::copy(out, out + m, a);
    } else {
        left = partition_long<K, kStrict>(a, m, pivot);
    }
    // The last few keys, one at a time: those that stay left swap with the
    // first that went right.
    for (std::size_t i = m; i < n; ++i) {
        const bool goes_right = kStrict ? a[i] >= p : a[i] > p;
        if (!goes_right) std::swap(a[i], a[left++]);
    }
    return left;
}

template <class Key>
Key median3(Key x, Key y, Key z) noexcept {
    return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

// The median of three medians of three, from nine keys spread evenly;
// long pieces take the median of kSmall keys spread evenly, so that the
// long passes split near the middle.
template <class K>
TH_AVX2_INLINE typename K::Key pivot_of(const typename K::Key* a, std::size_t n) noexcept {
    using Key = typename K::Key;
    if (n >= kSampledPivot) {
        alignas(32) Key sample[kSmall];
        const std::size_t step = n / kSmall;
        for (std::size_t i = 0; i < kSmall; ++i) sample[i] = a[step / 2 + i * step];
        sort_short<K, 16>(sample, kSmall);
        return sample[kSmall / 2];
    }
    const std::size_t step = n / 9;
    const Key* s = a + step / 2;
    return median3(median3(s[0], s[step], s[2 * step]), median3(s[3 * step], s[4 * step], s[5 * step]),
                   median3(s[6 * step], s[7 * step], s[8 * step]));
}

// The smaller side is sorted by a call, the larger by the loop, so the
// stack stays logarithmic; past `depth` splits, an unlucky run of pivots
// hands its piece to the library sort, whose time is bounded.
template <class K>
[[gnu::target("avx2")]] void quicksort(typename K::Key* a, std::size_t n, int depth) {
    while (n > kSmall) {
        if (depth-- == 0) {
            std::sort(a, a + n);
            return;
        }
        const typename K::Key p = pivot_of<K>(a, n);
        std::size_t k = partition<K, false>(a, n, p);  // [0, k) <= p < [k, n)
        if (k == n) {
            // p is the largest key: the keys below it go left, and those
            // equal to it are in place.
            n = partition<K, true>(a, n, p);
            continue;
        }
        if (k < n - k) {
            quicksort<K>(a, k, depth);
            a += k;
            n -= k;
        } else {
            quicksort<K>(a + k, n - k, depth);
            n = k;
        }
    }
    sort_small<K>(a, n);
}

int depth_for(std::size_t n) noexcept { return 2 * static_cast<int>(std::bit_width(n)); }

// The top bit flipped: unsigned order becomes signed order, and back.
void flip(std::uint64_t* keys, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) keys[i] ^= std::uint64_t{1} << 63;
}

}  // namespace

void sort_avx2(double* values, std::size_t n) noexcept { quicksort<Doubles>(values, n, depth_for(n)); }

void sort_avx2_integers(std::uint64_t* keys, std::size_t n) noexcept {
    flip(keys, n);
    quicksort<Signed>(reinterpret_cast<std::int64_t*>(keys), n, depth_for(n));
    flip(keys, n);
}

[[gnu::target("avx2")]] std::size_t split_avx2(const double* in, std::size_t m, double pivot, double* out,
                                               std::size_t& left, std::size_t& right) noexcept {
    const __m256d p = _mm256_set1_pd(pivot);
    std::size_t i = 0;
    for (; i + kLanes <= m && right - left >= 2 * kLanes; i += kLanes)
        place<Doubles, false>(out, _mm256_loadu_pd(in + i), p, left, right);
    return i;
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
        const __m256d top = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<std::int64_t>(kTop)));
        return Signed::above(_mm256_xor_pd(v, top), s);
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
        const __m256d v = load<Doubles>(reinterpret_cast<const double*>(in + i));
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
        const __m256d v = load<Doubles>(reinterpret_cast<const double*>(in + i));
        int above[kCount];
        for (std::size_t j = 0; j < kCount; ++j) above[j] = _mm256_movemask_pd(K::above(v, s[j]));
        // Part p takes the lanes above splitter p - 1 and not above
        // splitter p, packed to the front of the store.
        for (std::size_t p = 0; p <= kCount; ++p) {
            const int taken = (p == 0 ? 0xF : above[p - 1]) & ~(p == kCount ? 0 : above[p]);
            store<Doubles>(reinterpret_cast<double*>(out + at[p]), clear_lanes_first(v, ~taken & 0xF));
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

bool keys_to_doubles(std::uint64_t* keys, std::size_t n) noexcept {
    std::uint64_t aside = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(value_of_key(keys[i]));
        aside |= not_finite_or_zero(bits);
        keys[i] = bits;
    }
    return aside == 0;
}

void doubles_to_keys(std::uint64_t* keys, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) keys[i] = number_key(std::bit_cast<double>(keys[i]));
}

}  // namespace th::radix
