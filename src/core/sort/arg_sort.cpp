#include "core/sort/arg_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "core/sort/kernels.h"
#include "core/pool.h"
#include "core/sort/arg_items.h"
#include "core/sort/arg_runs.h"
#include "core/sort/few_key_count.h"
#include "core/sort/key_table.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"
#include "core/sort/read_ahead.h"
#include "core/sort/routes.h"
#include "core/sort/sample_sort.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"

// The result is written as the bits of its doubles: the buffer holds the
// sort's items on the way, and every access to it here is as integers.
namespace th::sort {
namespace {

using Key = std::uint64_t;
using arg_items::item_form;
using arg_items::ItemForm;
using arg_items::sort_items;


// One range of the whole input, whose places are the positions.
void argsort_whole(const double* values, std::size_t n, Key* out) {
    Key lo = std::numeric_limits<Key>::max(), hi = 0, differ = 0;
    const Key first = n != 0 ? key_at(values, 0) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, key_at(values, i));
        hi = std::max(hi, key_at(values, i));
        differ |= key_at(values, i) ^ first;
    }
    const ItemForm form = item_form(lo, hi, n, 0, static_cast<unsigned>(std::countr_zero(differ)));
    for (std::size_t i = 0; i < n; ++i) out[i] = form.item(key_at(values, i), i);
    sort_items(out, n, form, [values](std::uint64_t i) { return key_at(values, i); });
    for (std::size_t i = 0; i < n; ++i) out[i] = position_bits(form.place(out[i]));
}

using detail::kItemRangeTarget;
using detail::kMaxSplitters;
using detail::kOversample;

// Sampled keys at least: enough that an input of at most kMaxSplitters
// distinct keys shows nearly all of them.
constexpr std::size_t kMinSample = 1024;

// The keys of a sample at random positions, ascending.
std::vector<Key> sorted_sample(const double* values, std::size_t n) {
    const std::size_t wanted = std::clamp<std::size_t>(n / kItemRangeTarget, 1, kMaxSplitters);
    std::vector<Key> sample(std::max((wanted + 1) * kOversample, kMinSample));
    // Random positions, which no input can foresee: the ranges depend on
    // the sample, the result does not.
    PivotRandom random;
    for (Key& key : sample) key = key_at(values, random.below(n));
    vector_sort(sample.data(), sample.size());
    return sample;
}

// Distinct keys of the sample, ascending: a key repeated throughout the
// input becomes one, and its values fill the range of the keys equal to it,
// which is in order as it is scattered. A sample of few distinct keys gives
// every one of them (see splitters_are_distinct), so that an input of few
// keys is scattered into its order and little or nothing is left to sort.
bool splitters_are_distinct(const std::vector<Key>& distinct) { return distinct.size() <= kMaxSplitters; }

std::vector<Key> splitters_of(const std::vector<Key>& sample, std::vector<Key> distinct, std::size_t n) {
    if (splitters_are_distinct(distinct)) return distinct;
    const std::size_t wanted = std::clamp<std::size_t>(n / kItemRangeTarget, 1, kMaxSplitters - 1);  // and the gap's
    std::vector<Key> splitters;
    for (std::size_t j = 1; j <= wanted; ++j) splitters.push_back(sample[j * sample.size() / (wanted + 1)]);
    // And one at the widest gap between sampled keys, such as the one
    // between values of two signs, so that no range spans it.
    std::size_t gap = 1;
    for (std::size_t j = 2; j < distinct.size(); ++j)
        if (distinct[j] - distinct[j - 1] > distinct[gap] - distinct[gap - 1]) gap = j;
    splitters.push_back(distinct[gap]);
    std::sort(splitters.begin(), splitters.end());
    splitters.erase(std::unique(splitters.begin(), splitters.end()), splitters.end());
    return splitters;
}

// An input whose sample holds at most kCountedKeysMost distinct keys, counted and
// scattered by those keys (on the pool in chunks, each writing after the
// chunks before it); false, with nothing written, when a value has another
// key.
bool argsort_few(const double* values, std::size_t n, const std::vector<Key>& distinct, double* order, bool on_pool) {
    const FewKeys keys = detail::few_keys_of(distinct);
    const std::size_t chunk = on_pool ? detail::scatter_chunk(n) : n;
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> at(chunks * keys.count, 0);
    std::vector<unsigned char> missed(chunks, 0);
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        missed[c] = !count_few_keys(values + begin, end - begin, keys, at.data() + c * keys.count);
    });
    if (std::find(missed.begin(), missed.end(), 1) != missed.end()) return false;
    std::vector<std::size_t> ends = at;
    detail::scatter_offsets(at, chunks, keys.count);
    for (std::size_t i = 0; i < ends.size(); ++i) ends[i] += at[i];
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        scatter_few_keys(values + begin, end - begin, begin, keys, order, at.data() + c * keys.count,
                         ends.data() + c * keys.count);
    });
    return true;
}

// The splitters of an input of few distinct keys, found by hashing
// (KeyTable::place_near): most keys are splitters then, and the search of
// the key ranges is slow where splitters crowd together, as small integers
// do. A table that gives every splitter a slot of its own finds each key
// at the first look, a look taking one way (in 8,192 slots, 127 random
// keys have slots of their own one draw in three, fewer keys more often);
// failing that, one that sets no splitter kSplitterProbes slots past its
// own reads at most that many whatever the keys. Where no draw does, the
// search serves.
constexpr unsigned kSplitterSlotBits = 13;
constexpr std::size_t kSplitterProbes = 8;
constexpr int kSplitterDraws = 8;
static_assert(kMaxSplitters < KeyTable::kAbsent);

// Few splitters rank the keys by compares in vectors on AVX2, four keys
// against a splitter at a time: where they are all the distinct keys of
// the sample, a hash probe per key would take most of the sort of ten
// distinct values, and where they are cut from a sample of clustered keys,
// the search of crowded buckets more than a third of the argsort (values
// near +-DBL_MAX at 10^5: 1.1 ms ranked, 1.7 searched).
constexpr std::size_t kRankedSplitters = 16;

// The splitters as the ranking compares them: as the doubles they stand
// for, the zeros' key as 0.0, which -0.0 equals too; the NaNs' key, the
// largest, apart. Compares of the doubles themselves cost less than
// those of the keys as 64-bit integers, and of turning values into keys
// (ten keys at 10^5: 0.23 ms against 0.29 for the argsort).
struct RankedSplitters {
    Key keys[kRankedSplitters];
    double numbers[kRankedSplitters];
    std::size_t count = 0;
    std::size_t number_count = 0;
    bool nan_last = false;  // the last splitter is the NaNs' key

    explicit RankedSplitters(const std::vector<Key>& splitters) {
        count = std::min(splitters.size(), kRankedSplitters);
        for (std::size_t c = 0; c < count; ++c) {
            keys[c] = splitters[c];
            if (splitters[c] == nan_last_key(std::numeric_limits<double>::quiet_NaN()))
                nan_last = true;
            else
                numbers[number_count++] = value_of_key(splitters[c]);
        }
    }
};

// The keys of values[0, m), as key_at gives them, ranked among the
// splitters: range[i] is twice the count of splitters below key i, plus
// one where one equals it (the count of those below it and of those below
// or equal to it); counts[range[i]] grows by one each, and lowest and
// highest take in the keys. Two vectors at a time, each splitter read once
// for both.
TH_TARGET_AVX2 void rank_avx2(const double* values, std::size_t m, const RankedSplitters& splitters,
                              std::uint8_t* range, std::size_t* counts, Key& lowest, Key& highest) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const std::size_t count = splitters.count;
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
        for (std::size_t c = 0; c < splitters.number_count; ++c) {
            const __m256d at = _mm256_set1_pd(splitters.numbers[c]);
            rank0 = _mm256_add_epi64(rank0, _mm256_castpd_si256(_mm256_cmp_pd(x0, at, _CMP_NLE_UQ)));
            rank1 = _mm256_add_epi64(rank1, _mm256_castpd_si256(_mm256_cmp_pd(x1, at, _CMP_NLE_UQ)));
            rank0 = _mm256_add_epi64(rank0, _mm256_castpd_si256(_mm256_cmp_pd(x0, at, _CMP_NLT_UQ)));
            rank1 = _mm256_add_epi64(rank1, _mm256_castpd_si256(_mm256_cmp_pd(x1, at, _CMP_NLT_UQ)));
        }
        if (splitters.nan_last) {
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
        for (double lane : lanes) lowest = std::min(lowest, key_at(&lane, 0));
        _mm256_store_pd(lanes, high);
        for (double lane : lanes) highest = std::max(highest, key_at(&lane, 0));
        if (_mm256_movemask_pd(nans) != 0) highest = nan_last_key(std::numeric_limits<double>::quiet_NaN());
    }
    for (; i < m; ++i) {
        const Key key = key_at(values, i);
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
        std::size_t r = 0;
        for (std::size_t c = 0; c < count; ++c)
            r += std::size_t{key > splitters.keys[c]} + std::size_t{key >= splitters.keys[c]};
        range[i] = static_cast<std::uint8_t>(r);
        ++tally[0][r];
    }
    for (std::size_t r = 0; r <= 2 * count; ++r) counts[r] += tally[0][r] + tally[1][r] + tally[2][r] + tally[3][r];
}

// Long inputs: a sample sort. Splitters cut the keys into ranges (range 2c
// strictly between splitters c - 1 and c, range 2c + 1 equal to splitter
// c); a pass counts each range's values and notes each value's range in a
// byte, a second writes every value to its range in input order: an equal
// range its positions, which are its order, the others their items and,
// beside them, their positions. Each range between splitters is then sorted
// where it lies, its positions read through its items' places. On the pool
// both passes run in chunks, each chunk writing after the chunks before it
// in every range, and the ranges are sorted one task each.
template <class Position>
void argsort_split(const double* values, std::size_t n, const std::vector<Key>& splitters, bool few_keys, Key* out,
                   bool on_pool) {
    const detail::Splitters table(n, {}, splitters);
    const bool ranked = kernels().vectors && splitters.size() <= kRankedSplitters;
    KeyTable index;
    const bool indexed = few_keys && !ranked && !splitters.empty() &&
                         index.place_near(splitters, kSplitterSlotBits, kSplitterProbes, kSplitterDraws);
    const RankedSplitters ranking(ranked ? splitters : std::vector<Key>{});
    const std::size_t ranges = table.ranges();
    const std::size_t chunk = on_pool ? detail::scatter_chunk(n) : n;
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<std::size_t> next(chunks * ranges, 0);
    // Each chunk's lowest and highest key: the bounds of the outer ranges.
    std::vector<Key> lowest(chunks, std::numeric_limits<Key>::max()), highest(chunks, 0);
    ScratchArray<std::uint8_t> range_of(n);
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        std::size_t* count = next.data() + c * ranges;
        if (ranked) {
            rank_avx2(values + begin, end - begin, ranking, range_of.data() + begin, count, lowest[c], highest[c]);
            return;
        }
        // The bounds are kept here and stored once: stored at every value,
        // they would pass the line they share with the other chunks' bounds
        // from core to core (five times one thread's work at 10^5 values).
        Key low = lowest[c], high = highest[c];
        detail::for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            Key keys[detail::kSearchBlock] = {};  // (the compiler cannot see that m values are written)
            std::uint64_t range[detail::kSearchBlock];
            for (std::size_t i = 0; i < m; ++i) keys[i] = key_at(values, from + i);
            for (std::size_t i = 0; i < m; ++i) {
                low = std::min(low, keys[i]);
                high = std::max(high, keys[i]);
            }
            if (indexed) {
                const KeyTable::Finder find = index.finder();
                for (std::size_t i = 0; i < m; ++i) {
                    const std::uint16_t found = find(keys[i]);
                    if (found != KeyTable::kAbsent)
                        range[i] = 2 * found + 1;
                    else
                        table.ranges_of(keys + i, 1, range + i);
                }
            } else {
                table.ranges_of(keys, m, range);
            }
            for (std::size_t i = 0; i < m; ++i) {
                ++count[range[i]];
                range_of[from + i] = static_cast<std::uint8_t>(range[i]);
            }
        });
        lowest[c] = low;
        highest[c] = high;
    });
    const std::vector<std::size_t> bounds = detail::scatter_offsets(next, chunks, ranges);

    std::vector<ItemForm> forms(ranges);
    const std::size_t last = splitters.size();
    bool between = false;  // whether any value lies between splitters
    for (std::size_t r = 0; r < ranges; ++r) {
        const std::size_t c = r / 2;
        // The bounds of a range between splitters (an empty range's may cross).
        const Key lo = c == 0 ? *std::min_element(lowest.begin(), lowest.end()) : splitters[c - 1] + 1;
        const Key hi = c == last ? *std::max_element(highest.begin(), highest.end()) : splitters[c] - 1;
        forms[r] = item_form(lo, hi, bounds[r + 1] - bounds[r], bounds[r]);
        between |= r % 2 == 0 && bounds[r + 1] != bounds[r];
    }
    if (!between) {
        // Every key is a splitter: the positions scattered are the order.
        pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
            std::size_t* at = next.data() + begin / chunk * ranges;
            for (std::size_t i = begin; i < end; ++i) out[at[range_of[i]]++] = position_bits(i);
        });
        return;
    }

    ScratchArray<Position> positions(n);
    pool::for_pieces(n, chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        std::size_t* at = next.data() + begin / chunk * ranges;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t r = range_of[i];
            const std::size_t j = at[r]++;
            const ItemForm& form = forms[r];
            const Key item = form.item(key_at(values, i), j - form.base);
            out[j] = r % 2 == 1 ? position_bits(i) : item;
            positions[j] = static_cast<Position>(i);
        }
    });

    pool::for_pieces(last + 1, 1, on_pool, [&](std::size_t first, std::size_t end) {
        for (std::size_t c = first; c < end; ++c) {
            const ItemForm& form = forms[2 * c];
            const std::size_t m = bounds[2 * c + 1] - bounds[2 * c];
            Key* items = out + form.base;
            const Position* position = positions.data() + form.base;
            sort_items(items, m, form, [&](std::uint64_t place) { return key_at(values, position[place]); });
            for (std::size_t i = 0; i < m; ++i) items[i] = position_bits(position[form.place(items[i])]);
        }
    });
}

// An input of a few ten thousand distinct keys at most, each repeated:
// every key gets a number as it first appears, by hashing, which each
// value notes in two bytes; the keys are then sorted and counted into
// places, and the positions scattered to them. False, with nothing
// written, once more keys turn up than that, or a key whose probe chain
// is too long.
//
// The keys are numbered by a KeyTable, whose multiplier is drawn per table,
// so that no set of keys can be built to share one probe chain (under a
// fixed multiplier, keys whose products share their top 16 bits would, and
// every value would walk it). A key is
// placed fewer than kNumberProbes slots past its own and found within as
// many, so that no set of keys costs more than that per value; a random
// multiplier leaves the keys of a half-full table a few tens of slots past
// theirs at worst (32,768 random keys: 20 to 40), and where bad luck goes
// further, the sort of items takes over.
constexpr unsigned kNumberSlotBits = 16;
constexpr std::size_t kNumberedKeys = std::size_t{1} << (kNumberSlotBits - 1);  // the table half full
constexpr std::size_t kNumberProbes = 64;
static_assert(kNumberedKeys < KeyTable::kAbsent);

bool argsort_counted(const double* values, std::size_t n, Key* out) {
    KeyTable numbers;
    ScratchArray<std::uint16_t> number_of(n);
    std::vector<std::size_t> at(kNumberedKeys, 0);
    const bool numbered = numbers.number_each<kNumberSlotBits, kNumberProbes>(
        n, [values](std::size_t i) { return key_at(values, i); },
        [&number_of, &at](std::size_t i, std::uint16_t number) {
            number_of[i] = number;
            ++at[number];
        });
    if (!numbered) return false;
    // The keys in order, each finding its number again in the table.
    std::vector<Key> keys = numbers.keys_by_index();
    vector_sort(keys.data(), keys.size());
    std::size_t place = 0;
    const KeyTable::Finder find = numbers.finder();
    for (const Key key : keys) place += std::exchange(at[find(key)], place);
    for (std::size_t i = 0; i < n; ++i) out[at[number_of[i]]++] = position_bits(i);
    return true;
}

// Whether a sample repeats its keys often enough that argsort_counted
// should be tried: one key in 64 of it repeats, as a sample of 1,024 from
// up to about 30,000 distinct keys does, and the repeats show each key
// about eight times in the input or more (a sample of s from d equally
// frequent keys repeats about s^2 / 2d of them). A try that meets more
// keys than it numbers stops there, having written nothing: tens of
// thousands of values into an input of many keys. The sort of items
// reads each tie's key back from the values where the shift drops bits
// other than zeros: decimals rounded to three digits at 10^6, 7,237 keys,
// take 1.2 of numpy's time as items, 0.37 counted. Where each key comes a few times
// only, the sort of the distinct keys and the table cost more than the
// count spares (integers in 0..20,000 at 10^5: 0.92 ms counted, 0.84 as
// items).
bool repeats(const std::vector<Key>& sample, const std::vector<Key>& distinct, std::size_t n) {
    const std::size_t drawn = sample.size();
    const std::size_t repeated = drawn - distinct.size();
    return 64 * repeated >= drawn && repeated * n >= 4 * drawn * drawn;
}

// Whether the distinct keys of a sample lie in clusters narrower than the
// low bits that items of the whole input would drop: most items would tie
// and settle again, where key ranges cut between the clusters do not.
bool clustered(const std::vector<Key>& distinct, std::size_t n) {
    const ItemForm form = item_form(distinct.front(), distinct.back(), n, 0);
    std::size_t shifted = 1;
    for (std::size_t j = 1; j < distinct.size(); ++j)
        shifted += std::size_t{(distinct[j] - form.lo) >> form.shift != (distinct[j - 1] - form.lo) >> form.shift};
    return 4 * shifted < distinct.size();
}

// The splitters of a clustered input sorted on one thread: both ends of
// each gap between the sample's clusters, where a range of the whole input
// could not keep every key's bits. Each cluster then fills a range whose
// items drop none, and the gaps' ranges hold the few keys the sample
// missed past a cluster's ends. Every eighth sampled key as a splitter
// would cut such input (values near +-DBL_MAX: two clusters) into more
// ranges than the one thread needs, and most keys would take the search
// over crowded buckets. Empty
// where the clusters are too many for that.
std::vector<Key> gap_splitters(const std::vector<Key>& distinct, std::size_t n) {
    const Key widest = (Key{1} << (64 - item_form(0, 0, n, 0).bits)) - 1;  // the span a range's items keep whole
    std::vector<Key> splitters;
    Key start = distinct.front();
    for (std::size_t j = 1; j < distinct.size(); ++j) {
        if (distinct[j] - start <= widest) continue;
        if (splitters.empty() || splitters.back() != distinct[j - 1]) splitters.push_back(distinct[j - 1]);
        splitters.push_back(distinct[j]);
        start = distinct[j];
    }
    if (splitters.size() > kRankedSplitters) splitters.clear();
    return splitters;
}

// The call's sample, ascending, its distinct keys, and what they show the
// chooser.
struct ArgSample {
    std::vector<Key> sorted;
    std::vector<Key> distinct;
    ArgShape shape;
};

ArgSample draw_sample(const double* values, std::size_t n) {
    ArgSample sample;
    sample.sorted = sorted_sample(values, n);
    sample.distinct = sample.sorted;
    sample.distinct.erase(std::unique(sample.distinct.begin(), sample.distinct.end()), sample.distinct.end());
    sample.shape.distinct = sample.distinct.size();
    sample.shape.repeats = repeats(sample.sorted, sample.distinct, n);
    sample.shape.clustered = clustered(sample.distinct, n);
    return sample;
}

// The order of values[0, n) by one route of the chooser; false when the
// route is a try that gave up.
bool argsort_by_route(Route route, const double* values, std::size_t n, double* order, bool on_pool,
                      const ArgSample& sample) {
    Key* out = reinterpret_cast<Key*>(order);
    switch (route) {
        case Route::arg_runs: return order_of_runs(values, n, out);
        case Route::arg_nearly_in_order: return order_of_nearly_sorted(values, n, out);
        case Route::arg_few_keys: return argsort_few(values, n, sample.distinct, order, on_pool);
        case Route::arg_numbered: return argsort_counted(values, n, out);
        case Route::arg_whole: argsort_whole(values, n, out); return true;
        default: break;
    }
    // Key ranges: on one thread (kArgClusters) a range per cluster of the
    // sample's keys where they are few enough, else ranges cut by
    // splitters from the sample.
    std::vector<Key> splitters = route == Route::arg_clusters ? gap_splitters(sample.distinct, n) : std::vector<Key>{};
    if (splitters.empty()) splitters = splitters_of(sample.sorted, sample.distinct, n);
    const bool few = splitters_are_distinct(sample.distinct);
    if (n <= std::numeric_limits<std::uint32_t>::max())
        argsort_split<std::uint32_t>(values, n, splitters, few, out, on_pool);
    else
        argsort_split<std::uint64_t>(values, n, splitters, few, out, on_pool);
    return true;
}

}  // namespace

Route argsort_f64(const double* values, std::size_t n, double* order, std::size_t threads) {
    const bool on_pool = n >= kParallelSortMin && threads > 1;
    ArgSample sample;
    const ArgShape* shape = nullptr;
    Tried tried;
    for (;;) {
        const Route route = choose_argsort(n, threads, tried, shape);
        if (route == Route::needs_sample) {
            sample = draw_sample(values, n);
            shape = &sample.shape;
        } else if (argsort_by_route(route, values, n, order, on_pool, sample)) {
            note_route(route);
            return route;
        } else {
            tried.add(route);
        }
    }
}

}  // namespace th::sort
