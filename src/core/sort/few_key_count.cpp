/*
 * Handles doubles that equal one of a few keys: it counts them per key, writes their positions
 * grouped by key, gathers the elements of one key, and fills a range with one value. The public
 * functions turn away an empty key set and pass the rest to kernels(), while the functions in
 * detail pick the instantiation made for exactly keys.count keys. Counting answers false as soon
 * as it notices a value that is no key. Scattering makes no such check, so it must only get values
 * already known to match. Both carry their state in the caller's arrays, counts and at, so an
 * input can be fed in successive blocks.
 */
#include "core/sort/few_key_count.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "core/cpu_features.h"
#include "core/sort/kernels.h"
#include "core/sort/kept_lanes.h"
#include "core/sort/read_ahead.h"

namespace th::sort {
namespace {

// The key of x among the few, or keys.count for none.
std::size_t key_index(double x, const FewKeys& keys) noexcept {
    // A NaN equals nothing, itself included, so a NaN key is left out of the equality loop and
    // tested apart. With three keys of which the last is NaN, numbers is 2: a NaN value gives 2, a
    // value of no key gives 3. Both zeros compare equal, so -0.0 and 0.0 fall under one key.
    const std::size_t numbers = keys.count - std::size_t{keys.nan_last};
    for (std::size_t j = 0; j < numbers; ++j)
        if (x == keys.values[j]) return j;
    return keys.nan_last && x != x ? numbers : keys.count;
}

// On a false return, counts already include the values before the one that matched nothing.
bool count_scalar(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t j = key_index(values[i], keys);
        if (j == keys.count) return false;
        ++counts[j];
    }
    return true;
}

// Every value must have a key: for one without, key_index gives keys.count, one past the last
// place in at. Each place moves on after its store, so the positions under one key come out
// ascending, which keeps the order stable.
void scatter_scalar(const double* values, std::size_t m, std::size_t first, const FewKeys& keys, double* order,
                    std::size_t* at) noexcept {
    for (std::size_t i = 0; i < m; ++i) order[at[key_index(values[i], keys)]++] = static_cast<double>(first + i);
}

// Lanes of one mask bit each: which match key j (a NaN key matches the
// unordered ones).
TH_TARGET_AVX512 __mmask8 match8(__m512d x, __m512d key, bool nan, __mmask8 live) noexcept {
    // The live mask matters for a short last vector: its missing lanes are loaded as zeros and
    // would otherwise count as matches of a zero key.
    return nan ? _mm512_mask_cmp_pd_mask(live, x, x, _CMP_UNORD_Q) : _mm512_mask_cmp_pd_mask(live, x, key, _CMP_EQ_OQ);
}

template <std::size_t kCount>
TH_TARGET_AVX512 bool count_avx512(const double* values, std::size_t m, const FewKeys& keys,
                                   std::size_t* counts) noexcept {
    __m512d key[kCount];
    for (std::size_t j = 0; j < kCount; ++j) key[j] = _mm512_set1_pd(keys.values[j]);
    // Without a NaN key this is an index the loops over j never reach, so every key is compared by
    // equality.
    const std::size_t nan = keys.nan_last ? kCount - 1 : kCountedKeysMost;
    // Each key's count in eight lanes, a lane per position modulo eight.
    __m512i lanes[kCount];
    for (std::size_t j = 0; j < kCount; ++j) lanes[j] = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    bool all_seen = true;
    for (std::size_t i = 0; i < m && all_seen; i += 8) {
        read_ahead(values + i);
        // With 3 values left the mask is 0b111, and the masked load touches no memory past values
        // + m. The full mask is a case of its own because more than 8 may remain, too many for the
        // shift.
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512d x = _mm512_maskz_loadu_pd(live, values + i);
        __mmask8 seen = 0;
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kCount; ++j) {
            const __mmask8 hit = match8(x, key[j], j == nan, live);
            lanes[j] = _mm512_mask_add_epi64(lanes[j], hit, lanes[j], one);
            seen |= hit;
        }
        // A live lane missing from seen held a value of no key, and the loop ends after this
        // vector.
        all_seen = seen == live;
    }
    // Added to what counts held, so calls on successive blocks accumulate. This happens on failure
    // too, when the counts cover just the vectors read.
    for (std::size_t j = 0; j < kCount; ++j) {
        alignas(64) std::uint64_t lane[8];
        _mm512_store_si512(lane, lanes[j]);
        for (std::uint64_t c : lane) counts[j] += c;
    }
    return all_seen;
}

template <std::size_t kCount>
TH_TARGET_AVX512 void scatter_avx512(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                                     double* order, std::size_t* at, const std::size_t* end) noexcept {
    __m512d key[kCount];
    for (std::size_t j = 0; j < kCount; ++j) key[j] = _mm512_set1_pd(keys.values[j]);
    const std::size_t nan = keys.nan_last ? kCount - 1 : kCountedKeysMost;
    // Positions below 2^53, exact as doubles, counted in doubles.
    __m512d position = _mm512_add_pd(_mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_pd(static_cast<double>(first)));
    const __m512d step = _mm512_set1_pd(8.0);
    // The places in locals: the vector stores, which may alias anything
    // they reach, cannot reach these, so the places stay out of memory's way.
    std::size_t next[kCount], stop[kCount];
    // at[j] is where key j's next position goes, and end[j] bounds the places that belong to that
    // key.
    std::copy(at, at + kCount, next);
    std::copy(end, end + kCount, stop);
    for (std::size_t i = 0; i < m; i += 8) {
        read_ahead(values + i);
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512d x = _mm512_maskz_loadu_pd(live, values + i);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kCount; ++j) {
            // Without a branch on whether the key is there, which the data
            // decide: a vector of none stores nothing anyone reads.
            const __mmask8 hit = match8(x, key[j], j == nan, live);
            const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hit)));
            const __m512d packed = compress8(position, hit);
            // A whole store writes eight places though only `taken` of them count; the rest are
            // overwritten by the key's later positions. Near the end of its places it would run
            // into the next key's, which may be filled already, so only the taken lanes are
            // stored. With next 14, stop 20 and 3 taken, six places are left: the mask 0b111
            // writes 14 to 16 and next becomes 17.
            if (stop[j] - next[j] >= 8)
                _mm512_storeu_pd(order + next[j], packed);
            else
                _mm512_mask_storeu_pd(order + next[j], static_cast<__mmask8>((1u << taken) - 1), packed);
            next[j] += taken;
        }
        position = _mm512_add_pd(position, step);
    }
    // Handed back so that a call on the following block, with its own `first`, continues where
    // this one stopped.
    std::copy(next, next + kCount, at);
}

// Gives one bit per lane, 0 to 15, the form in which compress4 looks up its permutation.
TH_TARGET_AVX2 int match4(__m256d x, __m256d key, bool nan) noexcept {
    return _mm256_movemask_pd(nan ? _mm256_cmp_pd(x, x, _CMP_UNORD_Q) : _mm256_cmp_pd(x, key, _CMP_EQ_OQ));
}

template <std::size_t kCount>
TH_TARGET_AVX2 bool count_avx2(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    __m256d key[kCount];
    for (std::size_t j = 0; j < kCount; ++j) key[j] = _mm256_set1_pd(keys.values[j]);
    const std::size_t nan = keys.nan_last ? kCount - 1 : kCountedKeysMost;
    // Each key's count in four lanes: a lane of a match is all ones, -1.
    // A value matches one key at most, so the counts add up to the values
    // read when each matched one: checked once a block, not per vector.
    __m256i lanes[kCount];
    for (std::size_t j = 0; j < kCount; ++j) lanes[j] = _mm256_setzero_si256();
    constexpr std::size_t kCheckBlock = 256;
    bool all_seen = true;
    std::size_t i = 0;
    while (i + 4 <= m && all_seen) {
        // Ends at the last whole vector at most. For m = 1030 the checks fall at 256, 512, 768,
        // 1024 and 1028, and the last two values are left to the scalar count.
        const std::size_t end = std::min(m - m % 4, i + kCheckBlock);
        for (; i < end; i += 4) {
            read_ahead(values + i);
            const __m256d x = _mm256_loadu_pd(values + i);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < kCount; ++j) {
                const __m256d hit =
                    j == nan ? _mm256_cmp_pd(x, x, _CMP_UNORD_Q) : _mm256_cmp_pd(x, key[j], _CMP_EQ_OQ);
                // Subtracting -1 adds one in the lanes that match, and subtracting 0 leaves the
                // others.
                lanes[j] = _mm256_sub_epi64(lanes[j], _mm256_castpd_si256(hit));
            }
        }
        __m256i total = _mm256_setzero_si256();
        for (std::size_t j = 0; j < kCount; ++j) total = _mm256_add_epi64(total, lanes[j]);
        alignas(32) std::uint64_t lane[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), total);
        // The lanes are never reset between blocks, so their sum is compared with all values read
        // so far, not with the block's size. One stray among the first 512 values gives 511
        // against 512 and stops the loop. The keys must be distinct, or one value counted twice
        // could hide a stray.
        all_seen = lane[0] + lane[1] + lane[2] + lane[3] == i;
    }
    for (std::size_t j = 0; j < kCount; ++j) {
        alignas(32) std::uint64_t lane[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), lanes[j]);
        for (std::uint64_t c : lane) counts[j] += c;
    }
    // The tail is counted only when every whole vector matched; either way the lanes' counts have
    // been added by now.
    return all_seen && count_scalar(values + i, m - i, keys, counts);
}

// kCount keys, a number the compiler knows: the loop over them unrolls,
// and their vectors and places stay in registers rather than on the stack.
template <std::size_t kCount>
TH_TARGET_AVX2 void scatter_avx2(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                                 double* order, std::size_t* at, const std::size_t* end) noexcept {
    __m256d key[kCount];
    for (std::size_t j = 0; j < kCount; ++j) key[j] = _mm256_set1_pd(keys.values[j]);
    const std::size_t nan = keys.nan_last ? kCount - 1 : kCountedKeysMost;
    __m256d position = _mm256_add_pd(_mm256_set_pd(3, 2, 1, 0), _mm256_set1_pd(static_cast<double>(first)));
    const __m256d step = _mm256_set1_pd(4.0);
    std::size_t next[kCount], stop[kCount];  // as in scatter_avx512
    std::copy(at, at + kCount, next);
    std::copy(end, end + kCount, stop);
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        read_ahead(values + i);
        const __m256d x = _mm256_loadu_pd(values + i);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < kCount; ++j) {
            const int hit = match4(x, key[j], j == nan);
            const auto taken = static_cast<unsigned>(std::popcount(static_cast<unsigned>(hit)));
            const __m256d packed = _mm256_castsi256_pd(compress4(_mm256_castpd_si256(position), hit));
            // The bound of scatter_avx512 with four lanes: a whole store is allowed only while
            // four of this key's own places remain.
            if (stop[j] - next[j] >= 4) [[likely]] {
                _mm256_storeu_pd(order + next[j], packed);
            } else {
                // The lanes go through a local array, and only the taken ones are copied, so no
                // place of the next key is touched.
                alignas(32) double lane[4];
                _mm256_store_pd(lane, packed);
                for (unsigned k = 0; k < taken; ++k) order[next[j] + k] = lane[k];
            }
            next[j] += taken;
        }
        position = _mm256_add_pd(position, step);
    }
    // This must come before the scalar tail, which reads and advances the places in at itself.
    std::copy(next, next + kCount, at);
    scatter_scalar(values + i, m - i, first + i, keys, order, at);
}

// A kernel's instantiations for 1 to kCountedKeysMost keys, by count less one.
template <auto kKernel, std::size_t... kCounts>
constexpr auto by_count(std::index_sequence<kCounts...>) {
    // Each call of the lambda returns a pointer to one instantiation. They all share one function
    // type, so the array can deduce it; index 0 holds the kernel for one key.
    return std::array{kKernel.template operator()<kCounts + 1>()...};
}

constexpr auto kCountAvx512 =
    by_count<[]<std::size_t k>() { return &count_avx512<k>; }>(std::make_index_sequence<kCountedKeysMost>{});
constexpr auto kScatterAvx512 =
    by_count<[]<std::size_t k>() { return &scatter_avx512<k>; }>(std::make_index_sequence<kCountedKeysMost>{});
constexpr auto kCountAvx2 =
    by_count<[]<std::size_t k>() { return &count_avx2<k>; }>(std::make_index_sequence<kCountedKeysMost>{});
constexpr auto kScatterAvx2 =
    by_count<[]<std::size_t k>() { return &scatter_avx2<k>; }>(std::make_index_sequence<kCountedKeysMost>{});

}  // namespace

// With no keys, only an empty input has all its values among them. The check also protects the
// vector kernels, which index their tables by keys.count - 1.
bool count_few_keys(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    if (keys.count == 0) return m == 0;
    return kernels().count_few_keys(values, m, keys, counts);
}

// Key j is the NaN key only when it is the last one and nan_last is set; its value is then not
// used for the comparison. Returns how many elements were written to out.
std::size_t gather_key(const double* values, std::size_t m, const FewKeys& keys, std::size_t j, double* out) noexcept {
    const bool nan = keys.nan_last && j + 1 == keys.count;
    return kernels().gather_key(values, m, keys.values[j], nan, out);
}

namespace detail {

// The place at out[k] is written even for a value that is not kept. Gathering 5 from 5, 2, 5
// writes 5 to out[0], then 2 to out[1], which the second 5 overwrites, and returns 2. So out needs
// room past the gathered elements, though never more than m places.
std::size_t gather_scalar(const double* values, std::size_t m, double key, bool nan, double* out) noexcept {
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double x = values[i];
        out[k] = x;  // written where the next one goes: no branch on the values
        k += nan ? std::size_t{x != x} : std::size_t{x == key};
    }
    return k;
}

// The test of keep_lanes that keeps a vector's lanes of one key (a NaN key:
// the unordered lanes).
template <class V>
struct OfKey {
    typename V::Vec key;
    bool nan;
    [[gnu::always_inline]] unsigned operator()(typename V::Vec x) const noexcept {
        return nan ? V::unordered(x) : V::equal_doubles(x, key);
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // as in kept_lanes.h
// keep_lanes reports through `done` how many values it consumed, and the scalar loop takes the
// rest, writing on from the k already kept so that input order holds.
template <class V>
[[gnu::always_inline]] inline std::size_t gather_wide(const double* values, std::size_t m, double key, bool nan,
                                                      double* out) noexcept {
    const OfKey<V> keep{V::broadcast(std::bit_cast<std::uint64_t>(key)), nan};
    std::size_t done = 0;
    const std::size_t k = keep_lanes<V>(reinterpret_cast<const std::uint64_t*>(values), m,
                                        reinterpret_cast<std::uint64_t*>(out), keep, done);
    return k + gather_scalar(values + done, m - done, key, nan, out + k);
}
#pragma GCC diagnostic pop

TH_TARGET_AVX512 std::size_t gather_avx512(const double* values, std::size_t m, double key, bool nan,
                                           double* out) noexcept {
    return gather_wide<Lanes8>(values, m, key, nan, out);
}

TH_TARGET_AVX2 std::size_t gather_avx2(const double* values, std::size_t m, double key, bool nan,
                                      double* out) noexcept {
    return gather_wide<Lanes4>(values, m, key, nan, out);
}

// keys.count must lie between 1 and kCountedKeysMost, the range of the table; zero would wrap
// around to a huge index.
bool count_few_keys_avx512(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    return kCountAvx512[keys.count - 1](values, m, keys, counts);
}

bool count_few_keys_avx2(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    return kCountAvx2[keys.count - 1](values, m, keys, counts);
}

bool count_few_keys_scalar(const double* values, std::size_t m, const FewKeys& keys, std::size_t* counts) noexcept {
    return count_scalar(values, m, keys, counts);
}

void scatter_few_keys_avx512(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                             double* order, std::size_t* at, const std::size_t* end) noexcept {
    kScatterAvx512[keys.count - 1](values, m, first, keys, order, at, end);
}

void scatter_few_keys_avx2(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                           double* order, std::size_t* at, const std::size_t* end) noexcept {
    kScatterAvx2[keys.count - 1](values, m, first, keys, order, at, end);
}

// The bound on each key's places goes unused here, because the scalar loop stores exactly one
// place per value and never writes ahead.
void scatter_few_keys_scalar(const double* values, std::size_t m, std::size_t first, const FewKeys& keys,
                             double* order, std::size_t* at, const std::size_t*) noexcept {
    scatter_scalar(values, m, first, keys, order, at);
}

// To a 32-byte boundary one value at a time, then whole vectors; the fence
// orders the streaming stores before what the caller stores next (the end
// of a pool's task among them).
TH_TARGET_AVX2 void fill_streamed_avx2(double* out, std::size_t n, double value) noexcept {
    // Streaming stores require a 32-byte aligned address. When out lies 8 bytes past a boundary
    // and n is 10, three values go first, then one vector of four, then the last three.
    std::size_t i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(out + i) % 32 != 0; ++i) out[i] = value;
    const __m256d v = _mm256_set1_pd(value);
    for (; i + 4 <= n; i += 4) _mm256_stream_pd(out + i, v);
    for (; i < n; ++i) out[i] = value;
    _mm_sfence();
}

// Has the signature of fill_streamed_avx2 but uses ordinary stores, with no need for AVX2.
void fill_plain(double* out, std::size_t n, double value) noexcept { std::fill_n(out, n, value); }

}  // namespace detail

// Streaming bypasses the cache, which pays only when the range is long; shorter fills stay in
// cache for whoever reads them next.
void fill_key(double* out, std::size_t n, double value) noexcept {
    if (n >= kStreamedFill)
        kernels().fill_streamed(out, n, value);
    else
        std::fill_n(out, n, value);
}

// On return each at[j] has moved on by the number of values of key j in this block. `first` is the
// position of values[0] in the whole input, so it must grow by m from one block to the next.
void scatter_few_keys(const double* values, std::size_t m, std::size_t first, const FewKeys& keys, double* order,
                      std::size_t* at, const std::size_t* end) noexcept {
    if (keys.count == 0) return;
    kernels().scatter_few_keys(values, m, first, keys, order, at, end);
}

}  // namespace th::sort
