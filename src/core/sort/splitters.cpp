#include "core/sort/splitters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include <immintrin.h>

#include "core/cpu_features.h"
#include "core/sort/kernels.h"
#include "core/sort/keys.h"
#include "core/sort/read_ahead.h"
#include "core/sort/sort_blocks.h"

namespace th::sort::detail {
namespace {

static_assert(2 * kMaxSplitters + 1 <= 256 && kMaxSplitters <= KeyTable::kMaxKeys);

// The evenly spaced splitters of n elements: one per range of `target`,
// within the splitters left beside the forced ones and the gap's; the
// ranges grow past their target from about 2 * 10^6 elements on.
std::size_t splitters_wanted(std::size_t n, std::size_t target, std::size_t forced) noexcept {
    return std::clamp<std::size_t>(n / target, 1, kMaxSplitters - forced - 1);
}

// Splitters that the keys of a bucket compare with one by one; a bucket
// holding more sends its keys to the search over all splitters.
constexpr std::size_t kWindow = 4;

// Buckets of the splitters' table: about one per 64 elements, so that a
// small sort does not fill a large table, within a table that stays in a
// core's cache.
std::size_t bucket_bits(std::size_t n) noexcept {
    return std::clamp<std::size_t>(std::bit_width(n / 64), 8, 16);
}

// Whether a sample of `drawn` keys, `distinct` of them distinct, shows
// keys repeated throughout the input, as small integers are, few enough
// that each can be a splitter beside the `forced` ones: every element then
// finds its range in the table of splitters, every range of one key needs
// no sort, and what is left between them holds the few keys the sample
// missed. Evenly spaced keys as splitters would leave the others of such
// input between splitters, found by a search in crowded buckets, and
// sorted again (101 integers at 10^6 values: that search would take the
// largest share of the pool's time).
bool repeated_throughout(std::size_t distinct, std::size_t drawn, std::size_t forced) noexcept {
    return distinct + forced <= kMaxSplitters && 2 * distinct <= drawn;
}

// The ranking of values[0, m) as Splitters::rank gives it, two vectors at
// a time, each splitter read once for both. Compares of the doubles
// themselves cost less than those of the keys as 64-bit integers, and of
// turning values into keys (argsort of ten keys at 10^5: 0.23 ms against
// 0.29); and beside a hash probe per key, or the search of crowded
// buckets, a compare with each of a few splitters takes the least (values
// near +-DBL_MAX at 10^5: 1.1 ms ranked, 1.7 searched).
TH_TARGET_AVX2 void rank_avx2(const double* values, std::size_t m, const std::uint64_t* keys, std::size_t count,
                              const double* numbers, std::size_t number_count, bool nan_last, std::uint8_t* range,
                              std::size_t* counts, std::uint64_t& lowest, std::uint64_t& highest) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    // The lowest and highest numbers, and whether a NaN came: a minimum or
    // maximum with a NaN operand gives the other operand, the one kept.
    __m256d low = _mm256_set1_pd(std::numeric_limits<double>::infinity());
    __m256d high = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    __m256d nans = _mm256_setzero_pd();
    // Four tables of counts, taken in turn: a run of one range then waits
    // on every fourth increment only.
    std::size_t tally[4][2 * kRankedSplitters + 1] = {};
    std::size_t i = 0;
    for (; i + 8 <= m; i += 8) {
        read_ahead(values + i);
        const __m256d x0 = _mm256_loadu_pd(values + i), x1 = _mm256_loadu_pd(values + i + 4);
        low = _mm256_min_pd(x1, _mm256_min_pd(x0, low));
        high = _mm256_max_pd(x1, _mm256_max_pd(x0, high));
        nans = _mm256_or_pd(nans, _mm256_cmp_pd(x0, x1, _CMP_UNORD_Q));
        // Less one for each splitter below the key and each below or equal
        // to it: by `>` and `>=` of doubles, true also for a NaN, whose key
        // is above every number's; a NaN's key equals the NaNs' splitter.
        __m256i rank0 = zero, rank1 = zero;
        for (std::size_t c = 0; c < number_count; ++c) {
            const __m256d at = _mm256_set1_pd(numbers[c]);
            rank0 = _mm256_add_epi64(rank0, _mm256_castpd_si256(_mm256_cmp_pd(x0, at, _CMP_NLE_UQ)));
            rank1 = _mm256_add_epi64(rank1, _mm256_castpd_si256(_mm256_cmp_pd(x1, at, _CMP_NLE_UQ)));
            rank0 = _mm256_add_epi64(rank0, _mm256_castpd_si256(_mm256_cmp_pd(x0, at, _CMP_NLT_UQ)));
            rank1 = _mm256_add_epi64(rank1, _mm256_castpd_si256(_mm256_cmp_pd(x1, at, _CMP_NLT_UQ)));
        }
        if (nan_last) {
            rank0 = _mm256_add_epi64(rank0, _mm256_castpd_si256(_mm256_cmp_pd(x0, x0, _CMP_UNORD_Q)));
            rank1 = _mm256_add_epi64(rank1, _mm256_castpd_si256(_mm256_cmp_pd(x1, x1, _CMP_UNORD_Q)));
        }
        // The low bytes of the eight ranks, in order.
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
        const __m128i low32 = _mm_packus_epi32(
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_sub_epi64(zero, rank0), order)),
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_sub_epi64(zero, rank1), order)));
        const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(low32, low32)));
        std::memcpy(range + i, &bytes, sizeof bytes);
#pragma GCC unroll 8
        for (unsigned k = 0; k < 8; ++k) ++tally[k % 4][bytes >> (8 * k) & 0xFF];
    }
    if (i != 0) {
        // (Bounds of the keys: the infinities the lanes start from are
        // looser ones where a lane saw only NaNs.)
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, low);
        for (double lane : lanes) lowest = std::min(lowest, nan_last_key(lane));
        _mm256_store_pd(lanes, high);
        for (double lane : lanes) highest = std::max(highest, nan_last_key(lane));
        if (_mm256_movemask_pd(nans) != 0) highest = nan_last_key(std::numeric_limits<double>::quiet_NaN());
    }
    for (; i < m; ++i) {
        const std::uint64_t key = nan_last_key(values[i]);
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
        std::size_t r = 0;
        for (std::size_t c = 0; c < count; ++c) r += std::size_t{key > keys[c]} + std::size_t{key >= keys[c]};
        range[i] = static_cast<std::uint8_t>(r);
        ++tally[0][r];
    }
    for (std::size_t r = 0; r <= 2 * count; ++r) counts[r] += tally[0][r] + tally[1][r] + tally[2][r] + tally[3][r];
}

// Whether a sorted sample holds fewer distinct keys than a quarter of its
// size, or a run of one key at least `heavy` long.
bool few_or_heavy_keys(const std::vector<std::uint64_t>& sorted, std::size_t heavy) noexcept {
    std::size_t distinct = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const bool same = i > 0 && sorted[i] == sorted[i - 1];
        distinct += !same;
        run = same ? run + 1 : 1;
        if (run >= heavy) return true;
    }
    return distinct < sorted.size() / 4;
}

// The splitter that cuts the sorted sample nearest its position `at`:
// sorted[at] ends the first part, unless a run of its key reaches past
// `at` and the key before the run cuts nearer, which keeps the run whole
// in the next part.
std::uint64_t splitter_near(const std::vector<std::uint64_t>& sorted, std::size_t at) noexcept {
    // The run of sorted[at] is [first, last]; the first part ends after
    // `last` with sorted[at] as splitter, or before `first` with the key
    // before it.
    std::size_t first = at;
    std::size_t last = at;
    while (first > 0 && sorted[first - 1] == sorted[at]) --first;
    while (last + 1 < sorted.size() && sorted[last + 1] == sorted[at]) ++last;
    return first > 0 && at - first < last + 1 - at ? sorted[first - 1] : sorted[at];
}

}  // namespace

std::vector<std::uint64_t> part_splitters(const std::vector<std::uint64_t>& sorted, std::size_t parts) {
    if (few_or_heavy_keys(sorted, kPartSample / 2)) return {};
    std::vector<std::uint64_t> splitters;
    for (std::size_t p = 1; p < parts; ++p) splitters.push_back(splitter_near(sorted, p * kPartSample));
    return splitters;
}

void Splitters::ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    if (!ranges_of_splitters(keys, m, out)) search(keys, m, out);
}

// A key's bucket gives the splitters below it and those inside it; the
// splitters above the bucket, and the pads past the last, are above the
// key, so comparing with a whole window counts only those inside. Keys
// below the lowest splitter take the first bucket, keys past the table's
// end the last one, which holds every splitter from its start on.
void Splitters::search(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    // Members in locals: the stores to out might otherwise be taken to
    // change them, and they would be read again for every key.
    const std::uint64_t* splitters = keys_.data();
    const std::uint8_t* below = below_.data();
    const std::uint64_t lowest = lowest_;
    const unsigned shift = shift_;
    const std::uint64_t last = below_.size() - 2;
    const std::uint64_t count = count_;
    const std::size_t half = std::bit_ceil(count_ + 1) / 2;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t key = keys[i];
        const std::uint64_t from = key > lowest ? key - lowest : 0;
        const std::uint64_t b = std::min(from >> shift, last);
        const std::size_t first = below[b];
        const std::uint64_t* window = splitters + first;
        static_assert(kWindow == 4);
        out[i] = first + std::uint64_t{window[0] < key} + std::uint64_t{window[1] < key} +
                 std::uint64_t{window[2] < key} + std::uint64_t{window[3] < key};
        if (below[b + 1] - first > kWindow) [[unlikely]] {
            // A crowded bucket: a search over all splitters, without
            // branches on the key.
            std::uint64_t r = 0;
            for (std::size_t step = half; step > 0; step /= 2) r += step & -std::uint64_t{splitters[r + step - 1] < key};
            out[i] = r;
        }
    }
    // The pads past the splitters may equal a key; they name no range.
    for (std::size_t i = 0; i < m; ++i)
        out[i] = 2 * out[i] + (std::uint64_t{splitters[out[i]] == keys[i]} & std::uint64_t{out[i] < count});
}

bool Splitters::ranges_of_splitters(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    // A look at four keys spread over the block spares the others of a
    // block that holds keys between the splitters, also where a splitter
    // of many elements (the zeros, an infinity) stands among them.
    if (!placed_ || !table_.holds(keys[0]) || !table_.holds(keys[m / 4]) || !table_.holds(keys[m / 2]) ||
        !table_.holds(keys[m - 1]))
        return false;
    // Keys the sample missed, among keys it found (an input of integers,
    // one of them rarer than the rest): a few are searched for alone.
    std::size_t missed[kSearchBlock / 8];
    std::size_t misses = 0;
    if (!table_.indices(keys, m, out))
        for (std::size_t i = 0; i < m; ++i) {
            if (table_.holds(keys[i])) continue;
            if (misses == std::size(missed)) return false;
            missed[misses++] = i;
        }
    for (std::size_t i = 0; i < m; ++i) out[i] = 2 * out[i] + 1;
    for (std::size_t j = 0; j < misses; ++j) search(keys + missed[j], 1, out + missed[j]);
    return true;
}

void Splitters::rank(const double* values, std::size_t m, std::uint8_t* range, std::size_t* counts,
                     std::uint64_t& lowest, std::uint64_t& highest) const noexcept {
    rank_avx2(values, m, keys_.data(), count_, numbers_, number_count_, nan_last_, range, counts, lowest, highest);
}

std::size_t Splitters::sample_size(std::size_t n, std::size_t target) noexcept {
    return (splitters_wanted(n, target, 0) + 1) * kOversample;
}

Splitters::Splitters(std::size_t n, std::size_t target, std::vector<std::uint64_t> sample,
                     std::span<const std::uint64_t> forced) {
    std::sort(sample.begin(), sample.end());
    std::vector<std::uint64_t> distinct;
    std::unique_copy(sample.begin(), sample.end(), std::back_inserter(distinct));
    choose(n, target, {sample, distinct}, forced);
}

Splitters::Splitters(std::size_t n, std::size_t target, SortedSample sample, std::span<const std::uint64_t> forced) {
    choose(n, target, sample, forced);
}

void Splitters::choose(std::size_t n, std::size_t target, SortedSample sample, std::span<const std::uint64_t> forced) {
    const std::span<const std::uint64_t> sorted = sample.keys, distinct = sample.distinct;
    every_key_ = repeated_throughout(distinct.size(), sorted.size(), forced.size());
    if (every_key_) {
        keys_.assign(distinct.begin(), distinct.end());
    } else {
        const std::size_t wanted = splitters_wanted(n, target, forced.size());
        for (std::size_t j = 1; j <= wanted; ++j) keys_.push_back(sorted[j * sorted.size() / (wanted + 1)]);
        if (distinct.size() >= 2) {
            std::size_t gap = 1;
            for (std::size_t j = 2; j < distinct.size(); ++j)
                if (distinct[j] - distinct[j - 1] > distinct[gap] - distinct[gap - 1]) gap = j;
            keys_.push_back(distinct[gap]);
            std::sort(keys_.begin(), keys_.end());
        }
    }
    // The buckets span the sampled splitters alone: the forced ones lie at
    // the ends of the key space, and a span to them would leave keys that
    // crowd together, as subnormals do, all in one bucket.
    const bool sampled = !keys_.empty();
    const std::uint64_t first = sampled ? keys_.front() : 0;
    const std::uint64_t last = sampled ? keys_.back() : 0;
    keys_.insert(keys_.end(), forced.begin(), forced.end());
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    if (sampled)
        lay_out(n, first, last);
    else
        lay_out(n, keys_.empty() ? 0 : keys_.front(), keys_.empty() ? 0 : keys_.back());
}

Splitters::Splitters(std::size_t n, std::span<const std::uint64_t> keys) : keys_(keys.begin(), keys.end()) {
    lay_out(n, keys_.empty() ? 0 : keys_.front(), keys_.empty() ? 0 : keys_.back());
}

void Splitters::lay_out(std::size_t n, std::uint64_t sampled_from, std::uint64_t sampled_to) {
    count_ = keys_.size();
    const std::size_t buckets = std::size_t{1} << bucket_bits(n);
    lowest_ = sampled_from;
    const std::uint64_t span = sampled_to - sampled_from;
    shift_ = static_cast<unsigned>(std::max<int>(0, std::bit_width(span) - std::bit_width(buckets - 1)));
    below_.assign(buckets + 1, 0);
    // Splitters below the lowest fall in the first bucket, as their keys
    // do in search.
    for (std::size_t j = 0; j < count_; ++j) {
        const std::uint64_t from = keys_[j] > lowest_ ? keys_[j] - lowest_ : 0;
        ++below_[std::min<std::uint64_t>(from >> shift_, buckets - 1) + 1];
    }
    for (std::size_t b = 1; b <= buckets; ++b) below_[b] = static_cast<std::uint8_t>(below_[b] + below_[b - 1]);

    placed_ = count_ != 0 && table_.place({keys_.data(), count_});
    ranks_ = kernels().vectors && count_ <= kRankedSplitters;
    for (std::size_t c = 0; ranks_ && c < count_; ++c) {
        if (keys_[c] == nan_last_key(std::numeric_limits<double>::quiet_NaN()))
            nan_last_ = true;
        else
            numbers_[number_count_++] = value_of_key(keys_[c]);
    }
    // Pads: no pad is below any key, so the search counts real splitters
    // only and never runs past the end, and the last window reads pads.
    keys_.resize(std::max(std::bit_ceil(count_ + 1), count_ + kWindow), ~std::uint64_t{0});
}

std::size_t oversized_range(std::size_t n) noexcept { return std::max(n / 8, 4 * kKeyRangeTarget); }

}  // namespace th::sort::detail
