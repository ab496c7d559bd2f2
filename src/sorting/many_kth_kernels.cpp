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
#include "core/sort/kernels.h"
#include "core/sort/keys.h"
#include "core/sort/read_ahead.h"
#include "core/sort/vector_sort.h"
#include "core/sort/compress.h"

namespace th::sorting::detail {
namespace {

constexpr std::uint64_t kNanKey = ~std::uint64_t{0};
constexpr std::size_t kGroupsMost = 2 * kGroupedKthMost + 1;
// A one in each byte: a byte times it fills a word with that byte.
constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint32_t kEachFour = 0x01010101u;

}  // namespace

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
        // A compress to a register and a whole store, as in
        // gather_numbers_avx2 (count is at most i, so the store ends by
        // i + 8, inside the room). The compress straight to memory is slow
        // on some processors, and a masked store whose left-out lanes fall
        // on a page of the output not yet written (a vector of NaNs keeps
        // none) takes the processor's slow path every time.
        _mm512_storeu_pd(numbers + count, sort::compress8(_mm512_add_pd(values, zero), ordered));
        count += static_cast<std::size_t>(std::popcount(unsigned{ordered}));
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

namespace {

// Where each group's values go next.
using Starts = std::array<std::size_t, kGroupsMost>;

// How many values each group holds, from the groups' bytes: a compare of
// a vector of bytes with each group in use, counted by a popcount. (A
// count per value waits on the previous count of its group, most of a
// pass on unordered input.)
void count_groups_plain(const std::uint8_t* groups, std::size_t n, std::size_t* counts) noexcept {
    for (std::size_t i = 0; i < n; ++i) ++counts[groups[i]];
}

// count_groups_plain for many groups, into four tables in turn: in runs of
// one group (input nearly in order) each count would wait on the one before.
void count_groups_many(const std::uint8_t* groups, std::size_t n, Starts& counts) noexcept {
    std::array<Starts, 3> more{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[groups[i]];
        ++more[0][groups[i + 1]];
        ++more[1][groups[i + 2]];
        ++more[2][groups[i + 3]];
    }
    count_groups_plain(groups + i, n - i, counts.data());
    for (const Starts& table : more)
        for (std::size_t g = 0; g < kGroupsMost; ++g) counts[g] += table[g];
}

}  // namespace

TH_TARGET_AVX512 void count_groups_avx512(const std::uint8_t* groups, std::size_t n, std::size_t used,
                                          std::size_t* counts) noexcept {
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
                                      std::size_t* counts) noexcept {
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

namespace {

// The values of one group as a test a whole vector takes at once: above
// `low` and below `high` (the values between two requested numbers, or
// past the first or the last), or equal to `equal` (a requested number's
// group); a test not in use is NaN's, which no value passes. In input
// nearly in order, vectors of values that all fall in the group of the
// vector before are the most, and take this test in place of a search.
// Values the test misses (a zero of the other sign, an infinity past the
// last number, NaN) are searched, with the same result. The test follows
// only a vector whose values all fall in one group: following every vector
// would make each search wait on the one before (AVX2's gathered search
// on unordered input, where the test never passes, in twice the time).
struct GroupTest {
    double low, high, equal;
};

// Inlined: a call would spill every vector register the numbering holds.
[[gnu::always_inline]] inline GroupTest test_of(const Requested& r, std::size_t group) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (group > 2 * r.count) return {none, none, none};
    const std::size_t b = group / 2;
    if (group % 2) return {none, none, r.numbers[b]};
    return {b == 0 ? -std::numeric_limits<double>::infinity() : r.numbers[b - 1], r.numbers[b], none};
}

// Whether vectors that pass a group's test skip their search: decided for
// each stretch of kRunStretch vectors by how many of the stretch before
// passed (counted also where none skipped). While they do not, the test
// follows one vector of one group a stretch, not each: on input whose
// groups change every few vectors (a sawtooth), the branches of the skip
// and of the new test, taken at one vector and not the next, cost more
// than the searches saved (most behind AVX2's gathers).
constexpr std::size_t kRunStretch = 256;

class RunChoice {
public:
    bool skips() const noexcept { return skips_; }
    bool takes_test() const noexcept { return skips_ || fresh_; }
    void took_test() noexcept { fresh_ = false; }
    void count(bool passed) noexcept {
        passed_ += passed;
        if (--left_ > 0) return;
        skips_ = passed_ * 8 >= kRunStretch * 7;
        fresh_ = true;
        passed_ = 0;
        left_ = kRunStretch;
    }

private:
    bool skips_ = true, fresh_ = true;
    std::size_t passed_ = 0, left_ = kRunStretch;
};

// Up to this many requested numbers the AVX-512 search reads them from two
// registers.
constexpr std::size_t kInRegisters = 16;

// The requested numbers (all 128 places, +inf past the count) as sixteen
// blocks of eight: lane j of column i is numbers[8j + i] (the column's low
// register holds blocks 0..7, its high one 8..15), so that one permute by
// a block's index reads the block's i-th number in every lane at once;
// column 7 holds each block's last number, the one a value is first
// compared with.
struct Columns {
    __m512d low[8], high[8];
};

TH_TARGET_AVX512 Columns columns_of(const Requested& r) noexcept {
    Columns c;
    for (std::size_t i = 0; i < 8; ++i) {
        double column[16];
        for (std::size_t j = 0; j < 16; ++j) column[j] = r.numbers[8 * j + i];
        c.low[i] = _mm512_loadu_pd(column);
        c.high[i] = _mm512_loadu_pd(column + 8);
    }
    return c;
}

}  // namespace

// Eight values at a time, each lane counting the requested numbers below
// its value the same steps in every lane. Up to kInRegisters numbers, by
// halving among them, read from two registers by a permute; past that, by
// halving among the sixteen blocks' last numbers first, then comparing with
// the other seven of the block found (each its column's permute): a read
// of the numbers in memory per lane and step (a gather) would take most of
// the route's time at a hundred numbers. The value equals a requested number
// when one it was compared with in its block equals it (the numbers are
// distinct, and past `count` they are +inf, ruled out by the count).
TH_TARGET_AVX512 void number_groups_avx512(const double* x, std::size_t n, const Requested& r,
                                           std::uint8_t* groups) noexcept {
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i count = _mm512_set1_epi64(static_cast<long long>(r.count));
    const __m512i nan_group = _mm512_set1_epi64(static_cast<long long>(r.nan_group));
    const __m512d low = _mm512_loadu_pd(r.numbers.data()), high = _mm512_loadu_pd(r.numbers.data() + 8);
    const bool in_registers = r.count <= kInRegisters;
    const __m512i last = _mm512_set1_epi64(kInRegisters - 1);
    const Columns c = in_registers ? Columns{} : columns_of(r);
    // The group of the last vector that fell in one, and its test.
    std::size_t run = kGroupsMost;
    __m512d run_low = _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN()), run_high = run_low,
            run_equal = run_low;
    RunChoice choice;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        th::sort::read_ahead(x + i);
        const __m512d values = _mm512_loadu_pd(x + i);
        const __mmask8 in_run = (_mm512_cmp_pd_mask(values, run_low, _CMP_GT_OQ) &
                                 _mm512_cmp_pd_mask(values, run_high, _CMP_LT_OQ)) |
                                _mm512_cmp_pd_mask(values, run_equal, _CMP_EQ_OQ);
        choice.count(in_run == 0xFF);
        if (choice.skips() && in_run == 0xFF) {
            const std::uint64_t all = run * kEachByte;
            std::memcpy(groups + i, &all, 8);
            continue;
        }
        __m512i below = _mm512_setzero_si512();
        __mmask8 equal;
        if (in_registers) {
            for (std::size_t left = r.count; left > 1; left -= left / 2) {
                const __m512i half = _mm512_set1_epi64(static_cast<long long>(left / 2));
                const __m512d probe = _mm512_permutex2var_pd(low, _mm512_add_epi64(below, half), high);
                const __mmask8 further = _mm512_cmp_pd_mask(probe, values, _CMP_LT_OQ);
                below = _mm512_mask_add_epi64(below, further, below, half);
            }
            const __m512d last_probe = _mm512_permutex2var_pd(low, below, high);
            below = _mm512_mask_add_epi64(below, _mm512_cmp_pd_mask(last_probe, values, _CMP_LT_OQ), below, one);
            const __m512d next = _mm512_permutex2var_pd(low, _mm512_maskz_min_epu64(0xFF, below, last), high);
            equal = _mm512_cmp_pd_mask(next, values, _CMP_EQ_OQ);
        } else {
            __m512i block = _mm512_setzero_si512();
            for (long long step = 8; step >= 1; step /= 2) {
                const __m512i at = _mm512_add_epi64(block, _mm512_set1_epi64(step - 1));
                const __m512d probe = _mm512_permutex2var_pd(c.low[7], at, c.high[7]);
                block = _mm512_mask_add_epi64(block, _mm512_cmp_pd_mask(probe, values, _CMP_LT_OQ), block,
                                              _mm512_set1_epi64(step));
            }
            below = _mm512_maskz_slli_epi64(0xFF, block, 3);
            equal = _mm512_cmp_pd_mask(_mm512_permutex2var_pd(c.low[7], block, c.high[7]), values, _CMP_EQ_OQ);
            for (int column = 0; column < 7; ++column) {
                const __m512d number = _mm512_permutex2var_pd(c.low[column], block, c.high[column]);
                below = _mm512_mask_add_epi64(below, _mm512_cmp_pd_mask(number, values, _CMP_LT_OQ), below, one);
                equal |= _mm512_cmp_pd_mask(number, values, _CMP_EQ_OQ);
            }
        }
        equal &= _mm512_cmplt_epi64_mask(below, count);
        const __m512i twice = _mm512_add_epi64(below, below);
        __m512i group = _mm512_mask_add_epi64(twice, equal, twice, one);
        group = _mm512_mask_mov_epi64(group, _mm512_cmp_pd_mask(values, values, _CMP_UNORD_Q), nan_group);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(groups + i), _mm512_maskz_cvtepi64_epi8(0xFF, group));
        std::uint64_t eight;
        std::memcpy(&eight, groups + i, 8);
        if (choice.takes_test() && eight == groups[i] * kEachByte && groups[i] != run) {
            choice.took_test();
            run = groups[i];
            const GroupTest test = test_of(r, run);
            run_low = _mm512_set1_pd(test.low);
            run_high = _mm512_set1_pd(test.high);
            run_equal = _mm512_set1_pd(test.equal);
        }
    }
    number_groups_plain(x + i, n - i, r, groups + i);
}

// Four values at a time: the numbers below a value counted by a compare
// with each (its lanes are -1 where it holds, and are subtracted), or with
// those of its block, and whether it equals one; or, past kInRegisters of
// them, compared with the last of each block of eight, then searched by
// halving in its block with gathers (three in turn, where a search of all
// takes seven), and the next one, which the value may equal, gathered.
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
    // Past eight numbers (of up to sixteen, +inf after the count), four
    // blocks of four: column i holds the i-th number of each block, and a
    // value is compared with the last numbers of three blocks, then with
    // the four of its own block: half the work of a compare with each
    // number.
    const bool blocked = compared && r.count > 8;
    const __m256d block_lasts[3] = {_mm256_set1_pd(r.numbers[3]), _mm256_set1_pd(r.numbers[7]),
                                    _mm256_set1_pd(r.numbers[11])};
    __m256d columns[4];
    for (std::size_t c = 0; c < 4; ++c)
        columns[c] = _mm256_setr_pd(r.numbers[c], r.numbers[4 + c], r.numbers[8 + c], r.numbers[12 + c]);
    // The permute's index of a block's double is twice the block, and one
    // more in the high half.
    const __m256i high_dword = _mm256_set1_epi64x(std::int64_t{1} << 32);
    // Past sixteen numbers: the last number of each block of eight.
    std::array<double, 16> eights_last;
    for (std::size_t j = 0; j < 16; ++j) eights_last[j] = r.numbers[8 * j + 7];
    // The group of the last vector that fell in one, and its test.
    std::size_t run = kGroupsMost;
    __m256d run_low = _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), run_high = run_low,
            run_equal = run_low;
    RunChoice choice;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        th::sort::read_ahead(x + i);
        const __m256d values = _mm256_loadu_pd(x + i);
        const __m256d in_run =
            _mm256_or_pd(_mm256_and_pd(_mm256_cmp_pd(values, run_low, _CMP_GT_OQ),
                                       _mm256_cmp_pd(values, run_high, _CMP_LT_OQ)),
                         _mm256_cmp_pd(values, run_equal, _CMP_EQ_OQ));
        choice.count(sort::lanes_of(in_run) == 15u);
        if (choice.skips() && sort::lanes_of(in_run) == 15u) {
            const auto four = static_cast<std::uint32_t>(run * kEachFour);
            std::memcpy(groups + i, &four, 4);
            continue;
        }
        __m256i below = _mm256_setzero_si256();
        __m256i equal;
        if (blocked) {
            // The block: how many of the first three blocks' last numbers
            // lie below the value; then the block's four numbers, each read
            // from its column by a permute of the block's index.
            for (const __m256d& last_of_block : block_lasts)
                below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(last_of_block, values, _CMP_LT_OQ)));
            const __m256i twice = _mm256_add_epi64(below, below);
            const __m256i at = _mm256_add_epi64(_mm256_or_si256(twice, _mm256_slli_epi64(twice, 32)), high_dword);
            below = _mm256_slli_epi64(below, 2);
            __m256d equal_one = _mm256_setzero_pd();
            for (const __m256d& column : columns) {
                const __m256d number = _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(column), at));
                below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(number, values, _CMP_LT_OQ)));
                equal_one = _mm256_or_pd(equal_one, _mm256_cmp_pd(number, values, _CMP_EQ_OQ));
            }
            equal = _mm256_and_si256(_mm256_castpd_si256(equal_one), _mm256_cmpgt_epi64(count, below));
        } else if (compared) {
            // The numbers are distinct: a value equals one of them at most,
            // the one after those below it.
            __m256d equal_one = _mm256_setzero_pd();
            for (std::size_t j = 0; j < r.count; ++j) {
                below = _mm256_sub_epi64(below, _mm256_castpd_si256(_mm256_cmp_pd(numbers[j], values, _CMP_LT_OQ)));
                equal_one = _mm256_or_pd(equal_one, _mm256_cmp_pd(numbers[j], values, _CMP_EQ_OQ));
            }
            equal = _mm256_castpd_si256(equal_one);
        } else {
            // The block of eight: how many of the sixteen blocks' last
            // numbers lie below the value (the last block's is +inf); then
            // halving among the block's first seven.
            for (const double& last_of_block : eights_last)
                below = _mm256_sub_epi64(
                    below, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_set1_pd(last_of_block), values, _CMP_LT_OQ)));
            below = _mm256_slli_epi64(below, 3);
            for (long long step = 4; step >= 1; step /= 2) {
                const __m256i half = _mm256_set1_epi64x(step);
                const __m256d at =
                    _mm256_i64gather_pd(r.numbers.data(), _mm256_add_epi64(below, _mm256_set1_epi64x(step - 1)), 8);
                below = _mm256_add_epi64(
                    below, _mm256_and_si256(half, _mm256_castpd_si256(_mm256_cmp_pd(at, values, _CMP_LT_OQ))));
            }
            const __m256d next = _mm256_i64gather_pd(r.numbers.data(), below, 8);
            equal = _mm256_and_si256(_mm256_castpd_si256(_mm256_cmp_pd(next, values, _CMP_EQ_OQ)),
                                     _mm256_cmpgt_epi64(count, below));
        }
        __m256i group = _mm256_sub_epi64(_mm256_add_epi64(below, below), equal);
        const __m256d nan = _mm256_cmp_pd(values, values, _CMP_UNORD_Q);
        group = _mm256_castpd_si256(
            _mm256_blendv_pd(_mm256_castsi256_pd(group), _mm256_castsi256_pd(nan_group), nan));
        const __m128i dwords = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(group, low_dwords));
        const int packed = _mm_cvtsi128_si32(_mm_shuffle_epi8(dwords, low_bytes));
        std::memcpy(groups + i, &packed, 4);
        if (choice.takes_test() &&
            static_cast<std::uint32_t>(packed) == (static_cast<std::uint32_t>(packed) & 0xFFu) * kEachFour &&
            groups[i] != run) {
            choice.took_test();
            run = groups[i];
            const GroupTest test = test_of(r, run);
            run_low = _mm256_set1_pd(test.low);
            run_high = _mm256_set1_pd(test.high);
            run_equal = _mm256_set1_pd(test.equal);
        }
    }
    number_groups_plain(x + i, n - i, r, groups + i);
}

namespace {

// Each value to its group's next place, in lane order. Eight values of one
// group (runs of input in order) move as one block.
void scatter_groups(const double* x, std::size_t n, const std::uint8_t* groups, Starts& starts, double* out) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        th::sort::read_ahead(x + i);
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

}  // namespace

std::vector<std::uint64_t> select_many(const double* x, std::size_t n, const std::vector<std::size_t>& kth,
                                       double* room) {
    const std::size_t count = sort::kernels().gather_numbers(x, n, room);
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
    const sort::Kernels& kernels = sort::kernels();
    kernels.number_groups(x, n, r, groups);
    // The baseline has no compare: it counts every group a value at a time.
    if (kernels.count_groups && used <= kComparedGroups)
        kernels.count_groups(groups, n, used, starts.data());
    else
        count_groups_many(groups, n, starts);
    std::size_t taken = 0;
    for (std::size_t& start : starts) taken += std::exchange(start, taken);
    scatter_groups(x, n, groups, starts, out);
}

}  // namespace th::sorting::detail
