// partition at several positions: one selection of all requested values,
// one pass that numbers each value's group, one scatter.
#include "sorting/many_kth_kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "core/cpu_features.h"
#include "core/sort/keys.h"
#include "core/sort/vector_sort.h"
#include "core/sort/compress.h"

namespace th::sorting::detail {
namespace {

constexpr std::uint64_t kNanKey = ~std::uint64_t{0};
constexpr std::size_t kGroupsMost = 2 * kGroupedKthMost + 1;
// A one in each byte: a byte times it fills a word with that byte.
constexpr std::uint64_t kEachByte = 0x0101010101010101u;

// The requested values of a lane, distinct and ascending: the numbers as
// doubles (a zero as +0.0, which compares equal to both), and whether NaN
// is among them, after every number. A value's group is the count of the
// numbers below it plus the count not above it; a NaN's is the count of
// numbers plus the count of all requested values.
struct Requested {
    // Past `count`, +inf: below no value, so a search may read them.
    std::array<double, kGroupedKthMost + 1> numbers;
    std::size_t count;  // of numbers
    std::size_t nan_group;
};

// The lane's numbers (not NaN) to `numbers`, a zero of either sign as +0.0
// (the selection's count of a few keys tells keys by their bits); returns
// how many.
std::size_t gather_numbers_plain(const double* x, std::size_t n, double* numbers) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        numbers[count] = x[i] + 0.0;
        count += x[i] == x[i];
    }
    return count;
}

TH_TARGET_AVX512 std::size_t gather_numbers_avx512(const double* x, std::size_t n, double* numbers) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        const __mmask8 ordered = _mm512_cmp_pd_mask(values, values, _CMP_ORD_Q);
        // A compress to a register and a masked store: the compress
        // straight to memory is slow on some processors.
        const auto taken = static_cast<unsigned>(std::popcount(unsigned{ordered}));
        _mm512_mask_storeu_pd(numbers + count, static_cast<__mmask8>((1u << taken) - 1),
                              sort::compress8(_mm512_add_pd(values, zero), ordered));
        count += taken;
    }
    return count + gather_numbers_plain(x + i, n - i, numbers + count);
}

TH_TARGET_AVX2 std::size_t gather_numbers_avx2(const double* x, std::size_t n, double* numbers) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    std::size_t count = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d values = _mm256_loadu_pd(x + i);
        const unsigned ordered = sort::lanes_of(_mm256_cmp_pd(values, values, _CMP_ORD_Q));
        // All four lanes stored: those past the taken ones lie below i + 4
        // and are overwritten by later stores or never read.
        _mm256_storeu_pd(numbers + count, sort::compress4(_mm256_add_pd(values, zero), ordered));
        count += sort::lane_count(ordered);
    }
    return count + gather_numbers_plain(x + i, n - i, numbers + count);
}

// Where each group's values go next.
using Starts = std::array<std::size_t, kGroupsMost>;

// How many values each group holds, from the groups' bytes: a compare of
// a vector of bytes with each group in use, counted by a popcount. (A
// count per value waits on the previous count of its group, most of a
// pass on unordered input.)
void count_groups_plain(const std::uint8_t* groups, std::size_t n, Starts& counts) noexcept {
    for (std::size_t i = 0; i < n; ++i) ++counts[groups[i]];
}

TH_TARGET_AVX512 void count_groups_avx512(const std::uint8_t* groups, std::size_t n, std::size_t used,
                                          Starts& counts) noexcept {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i bytes = _mm512_loadu_si512(groups + i);
        for (std::size_t g = 0; g < used; ++g)
            counts[g] += static_cast<std::size_t>(
                std::popcount(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(g)))));
    }
    count_groups_plain(groups + i, n - i, counts);
}

TH_TARGET_AVX2 void count_groups_avx2(const std::uint8_t* groups, std::size_t n, std::size_t used,
                                      Starts& counts) noexcept {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groups + i));
        for (std::size_t g = 0; g < used; ++g)
            counts[g] += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(g)))))));
    }
    count_groups_plain(groups + i, n - i, counts);
}

// Each value's group, as a byte, one value at a time.
void number_groups_plain(const double* x, std::size_t n, const Requested& r, std::uint8_t* groups) noexcept {
    const double* numbers = r.numbers.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double value = x[i];
        const auto below = static_cast<std::size_t>(std::lower_bound(numbers, numbers + r.count, value) - numbers);
        const std::size_t group = 2 * below + std::size_t{below < r.count && numbers[below] == value};
        groups[i] = static_cast<std::uint8_t>(value == value ? group : r.nan_group);
    }
}

// Up to this many requested numbers the AVX-512 search reads them from two
// registers.
constexpr std::size_t kInRegisters = 16;

// The requested numbers at the lanes' indices: from the registers low and
// high (the first sixteen), or gathered from memory.
TH_TARGET_AVX512 [[gnu::always_inline]] inline __m512d requested_at(const Requested& r, __m512d low, __m512d high,
                                                                    bool in_registers, __m512i index) noexcept {
    return in_registers ? _mm512_permutex2var_pd(low, index, high)
                        : _mm512_mask_i64gather_pd(low, 0xFF, index, r.numbers.data(), sizeof(double));
}

// Eight values at a time, each lane searching the requested numbers (two
// registers read by a permute, or memory by a gather past sixteen) for
// how many lie below its value, by halving as a branch-free search does,
// the same steps in every lane; one more read tells whether the value
// equals the next.
TH_TARGET_AVX512 void number_groups_avx512(const double* x, std::size_t n, const Requested& r,
                                           std::uint8_t* groups) noexcept {
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i count = _mm512_set1_epi64(static_cast<long long>(r.count));
    const __m512i nan_group = _mm512_set1_epi64(static_cast<long long>(r.nan_group));
    const __m512d low = _mm512_loadu_pd(r.numbers.data()), high = _mm512_loadu_pd(r.numbers.data() + 8);
    const bool in_registers = r.count <= kInRegisters;
    const __m512i last = _mm512_set1_epi64(in_registers ? kInRegisters - 1 : kGroupedKthMost);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        __m512i below = _mm512_setzero_si512();
        for (std::size_t left = r.count; left > 1; left -= left / 2) {
            const __m512i half = _mm512_set1_epi64(static_cast<long long>(left / 2));
            const __m512d probe = requested_at(r, low, high, in_registers, _mm512_add_epi64(below, half));
            const __mmask8 further = _mm512_cmp_pd_mask(probe, values, _CMP_LT_OQ);
            below = _mm512_mask_add_epi64(below, further, below, half);
        }
        const __m512d last_probe = requested_at(r, low, high, in_registers, below);
        below = _mm512_mask_add_epi64(below, _mm512_cmp_pd_mask(last_probe, values, _CMP_LT_OQ), below, one);
        const __m512d next = requested_at(r, low, high, in_registers, _mm512_maskz_min_epu64(0xFF, below, last));
        const __mmask8 equal = _mm512_cmp_pd_mask(next, values, _CMP_EQ_OQ) & _mm512_cmplt_epi64_mask(below, count);
        const __m512i twice = _mm512_add_epi64(below, below);
        __m512i group = _mm512_mask_add_epi64(twice, equal, twice, one);
        group = _mm512_mask_mov_epi64(group, _mm512_cmp_pd_mask(values, values, _CMP_UNORD_Q), nan_group);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(groups + i), _mm512_maskz_cvtepi64_epi8(0xFF, group));
    }
    number_groups_plain(x + i, n - i, r, groups + i);
}

// Four values at a time: the numbers below a value counted by a compare
// with each (its lanes are -1 where it holds, and are subtracted), or,
// past kInRegisters of them, searched by halving with gathers; and the
// next one, which the value may equal, gathered.
TH_TARGET_AVX2 void number_groups_avx2(const double* x, std::size_t n, const Requested& r,
                                       std::uint8_t* groups) noexcept {
    const __m256i count = _mm256_set1_epi64x(static_cast<long long>(r.count));
    const __m256i nan_group = _mm256_set1_epi64x(static_cast<long long>(r.nan_group));
    // The low byte of each 64-bit lane to the first four bytes.
    const __m256i low_dwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    const __m128i low_bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const bool compared = r.count <= kInRegisters;
    __m256d numbers[kInRegisters];
    for (std::size_t j = 0; j < r.count && compared; ++j) numbers[j] = _mm256_set1_pd(r.numbers[j]);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d values = _mm256_loadu_pd(x + i);
        __m256i below = _mm256_setzero_si256();
        if (compared) {
            for (std::size_t j = 0; j < r.count; ++j)
                below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(numbers[j], values, _CMP_LT_OQ)));
        } else {
            for (std::size_t left = r.count; left > 1; left -= left / 2) {
                const __m256i half = _mm256_set1_epi64x(static_cast<long long>(left / 2));
                const __m256d at = _mm256_i64gather_pd(r.numbers.data(), _mm256_add_epi64(below, half), 8);
                below = _mm256_add_epi64(
                    below, _mm256_and_si256(half, _mm256_castpd_si256(_mm256_cmp_pd(at, values, _CMP_LT_OQ))));
            }
            const __m256d at = _mm256_i64gather_pd(r.numbers.data(), below, 8);
            below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(at, values, _CMP_LT_OQ)));
        }
        const __m256d next = _mm256_i64gather_pd(r.numbers.data(), below, 8);
        const __m256i equal = _mm256_and_si256(_mm256_castpd_si256(_mm256_cmp_pd(next, values, _CMP_EQ_OQ)),
                                               _mm256_cmpgt_epi64(count, below));
        __m256i group = _mm256_sub_epi64(_mm256_add_epi64(below, below), equal);
        const __m256d nan = _mm256_cmp_pd(values, values, _CMP_UNORD_Q);
        group = _mm256_castpd_si256(
            _mm256_blendv_pd(_mm256_castsi256_pd(group), _mm256_castsi256_pd(nan_group), nan));
        const __m128i dwords = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(group, low_dwords));
        const int packed = _mm_cvtsi128_si32(_mm_shuffle_epi8(dwords, low_bytes));
        std::memcpy(groups + i, &packed, 4);
    }
    number_groups_plain(x + i, n - i, r, groups + i);
}

// Each value to its group's next place, in lane order. Eight values of one
// group (runs of input in order) move as one block.
void scatter_groups(const double* x, std::size_t n, const std::uint8_t* groups, Starts& starts, double* out) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, groups + i, 8);
        const std::uint8_t first = groups[i];
        if (eight == first * kEachByte) {
            std::memcpy(out + starts[first], x + i, 8 * sizeof(double));
            starts[first] += 8;
            continue;
        }
        for (std::size_t t = i; t < i + 8; ++t) out[starts[groups[t]]++] = x[t];
    }
    for (; i < n; ++i) out[starts[groups[i]]++] = x[i];
}

// The passes' variants by level (baseline, AVX2, AVX-512); the baseline
// counts every group without a compare.
using GatherNumbers = std::size_t (*)(const double*, std::size_t, double*) noexcept;
constexpr GatherNumbers kGatherNumbers[cpu::kLevels] = {gather_numbers_plain, gather_numbers_avx2,
                                                        gather_numbers_avx512};
using NumberGroups = void (*)(const double*, std::size_t, const Requested&, std::uint8_t*) noexcept;
constexpr NumberGroups kNumberGroups[cpu::kLevels] = {number_groups_plain, number_groups_avx2,
                                                      number_groups_avx512};
using CompareGroups = void (*)(const std::uint8_t*, std::size_t, std::size_t, Starts&) noexcept;
constexpr CompareGroups kCompareGroups[cpu::kLevels] = {nullptr, count_groups_avx2, count_groups_avx512};

}  // namespace

std::vector<std::uint64_t> select_many(const double* x, std::size_t n, const std::vector<std::size_t>& kth,
                                       double* room) {
    const std::size_t count = cpu::by_level(kGatherNumbers)(x, n, room);
    // The positions among the numbers; those past them hold NaN.
    const auto among_numbers = static_cast<std::size_t>(std::lower_bound(kth.begin(), kth.end(), count) - kth.begin());
    th::sort::vector_select(room, count, kth.data(), among_numbers);
    std::vector<std::uint64_t> keys;
    for (std::size_t j = 0; j < among_numbers; ++j) keys.push_back(nan_last_key(room[kth[j]]));
    if (among_numbers < kth.size()) keys.push_back(kNanKey);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void split_into_groups(const double* x, std::size_t n, const std::vector<std::uint64_t>& keys, GroupScratch& scratch,
                       double* out) {
    Requested r{};
    r.numbers.fill(std::numeric_limits<double>::infinity());
    for (std::uint64_t key : keys)
        if (key != kNanKey) r.numbers[r.count++] = value_of_key(key);
    r.nan_group = r.count + keys.size();
    std::uint8_t* groups = scratch.groups();
    const std::size_t used = r.nan_group + 1;
    Starts starts{};
    // Past this many groups a compare per group costs more than a count
    // per value.
    constexpr std::size_t kComparedGroups = 2 * kInRegisters + 2;
    cpu::by_level(kNumberGroups)(x, n, r, groups);
    if (const CompareGroups compared = cpu::by_level(kCompareGroups); compared && used <= kComparedGroups)
        compared(groups, n, used, starts);
    else
        count_groups_plain(groups, n, starts);
    std::size_t taken = 0;
    for (std::size_t& start : starts) taken += std::exchange(start, taken);
    scatter_groups(x, n, groups, starts, out);
}

}  // namespace th::sorting::detail
