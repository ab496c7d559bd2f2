// partition: each lane split around its requested values.
#include "sorting/partition_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/axis.h"
#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "core/sort/kernels.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"
#include "core/sort/route.h"
#include "core/sort/vector_sort.h"
#include "core/storage.h"
#include "sorting/many_kth_kernels.h"

namespace th::sorting {
namespace {

using detail::BracketCounts;
using detail::Ranked;

// A lane's values, contiguous: the row-major array itself when the axis is
// the last one, else a gathered copy.
class LaneReader {
public:
    LaneReader(const double* flat, const AxisSplit& split) : flat_(flat), split_(split) {
        if (split.inner != 1) buffer_.reset(new double[split.length]);
    }
    const double* read(std::size_t start) {
        if (!buffer_) return flat_ + start;
        for (std::size_t i = 0; i < split_.length; ++i) buffer_[i] = flat_[start + i * split_.inner];
        return buffer_.get();
    }

private:
    const double* flat_;
    AxisSplit split_;
    std::unique_ptr<double[]> buffer_;
};

// Scratch of unsigned keys (core/sort/keys.h), taken once per call from
// the element storage (reused already faulted in).
class KeyBuffer {
public:
    explicit KeyBuffer(std::size_t capacity) : keys_(capacity + 1) {}
    std::uint64_t* get() noexcept { return keys_.data(); }

private:
    ScratchArray<std::uint64_t> keys_;
};

// The sample that brackets the k-th key: this many keys, one at a random
// place in each stretch of the lane.
constexpr std::size_t kSample = 2048;
// Mixed into the sample's seed, apart from the sample sort's seeds.
constexpr std::uint64_t kSampleStream = 0xB7E151628AED2A6Bu;
using sort::kCopySelect;

// The k-th of n keys, and how many of them are below it and equal to it.
Ranked rank_in_keys(std::uint64_t* keys, std::size_t n, std::size_t k) {
    std::nth_element(keys, keys + k, keys + n);
    const std::uint64_t key = keys[k];
    std::size_t below = 0, equal = 0;
    for (std::size_t i = 0; i < n; ++i) {
        below += keys[i] < key;
        equal += keys[i] == key;
    }
    return {key, below, equal};
}

// bracket_and_select's pass over x[i, n), one value at a time: the vector
// passes' last values, and the whole pass where there is no vector one.
inline void bracket_rest(const double* x, std::size_t i, std::size_t n, double low, double high, bool open_low,
                         bool nan_high, std::uint64_t* scratch, BracketCounts& c) noexcept {
    for (; i < n; ++i) {
        const double value = x[i];
        const bool number = value == value;
        c.below += !open_low && value < low;
        c.at_low += !open_low && value == low;
        c.at_high += nan_high ? !number : value == high;
        if ((open_low ? number : value > low) && (nan_high ? number : value < high))
            scratch[c.between++] = std::bit_cast<std::uint64_t>(value);
    }
}

}  // namespace

namespace detail {

// bracket_and_select's pass, eight values at a time, for a bracket whose
// ends are numbers, or below every value (`open_low`: key 0) or NaN
// (`nan_high`: the largest key). The values strictly between, compressed in
// registers, are stored as their bits (the store takes any memory).
TH_TARGET_AVX512 BracketCounts bracket_avx512(const double* x, std::size_t n, double low, double high, bool open_low,
                                              bool nan_high, std::uint64_t* scratch) noexcept {
    const __m512d lows = _mm512_set1_pd(low), highs = _mm512_set1_pd(high);
    const auto count = [](__mmask8 m) { return static_cast<std::size_t>(std::popcount(unsigned{m})); };
    const __mmask8 none = 0;
    BracketCounts c{0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        const __mmask8 numbers = _mm512_cmp_pd_mask(values, values, _CMP_ORD_Q);
        const __mmask8 below = open_low ? none : _mm512_cmp_pd_mask(values, lows, _CMP_LT_OQ);
        const __mmask8 at_low = open_low ? none : _mm512_cmp_pd_mask(values, lows, _CMP_EQ_OQ);
        const __mmask8 above_low = open_low ? numbers : _mm512_cmp_pd_mask(values, lows, _CMP_GT_OQ);
        const __mmask8 at_high =
            nan_high ? static_cast<__mmask8>(~numbers) : _mm512_cmp_pd_mask(values, highs, _CMP_EQ_OQ);
        const __mmask8 below_high = nan_high ? numbers : _mm512_cmp_pd_mask(values, highs, _CMP_LT_OQ);
        c.below += count(below);
        c.at_low += count(at_low);
        c.at_high += count(at_high);
        const __mmask8 inside = above_low & below_high;
        // All eight lanes stored: the ones past the collected are
        // overwritten later or never read, and the scratch holds n keys
        // (c.between is at most i, so the store ends by i + 8). Not a
        // masked store: where no value falls between the ends (a lane of a
        // few values) no lane is ever written, the scratch's page stays
        // untouched, and a masked store of no lane to such a page takes the
        // processor's slow path, some hundred cycles, every time.
        _mm512_storeu_pd(scratch + c.between, sort::compress8(values, inside));
        c.between += count(inside);
    }
    bracket_rest(x, i, n, low, high, open_low, nan_high, scratch, c);
    return c;
}

// bracket_avx512's pass on AVX2, four values at a time.
TH_TARGET_AVX2 BracketCounts bracket_avx2(const double* x, std::size_t n, double low, double high, bool open_low,
                                          bool nan_high, std::uint64_t* scratch) noexcept {
    using sort::lane_count;
    const __m256d lows = _mm256_set1_pd(low), highs = _mm256_set1_pd(high);
    const auto mask = sort::lanes_of;
    BracketCounts c{0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d values = _mm256_loadu_pd(x + i);
        const unsigned numbers = mask(_mm256_cmp_pd(values, values, _CMP_ORD_Q));
        const unsigned below = open_low ? 0 : mask(_mm256_cmp_pd(values, lows, _CMP_LT_OQ));
        const unsigned at_low = open_low ? 0 : mask(_mm256_cmp_pd(values, lows, _CMP_EQ_OQ));
        const unsigned above_low = open_low ? numbers : mask(_mm256_cmp_pd(values, lows, _CMP_GT_OQ));
        const unsigned at_high = nan_high ? ~numbers & 15u : mask(_mm256_cmp_pd(values, highs, _CMP_EQ_OQ));
        const unsigned below_high = nan_high ? numbers : mask(_mm256_cmp_pd(values, highs, _CMP_LT_OQ));
        c.below += lane_count(below);
        c.at_low += lane_count(at_low);
        c.at_high += lane_count(at_high);
        const unsigned inside = above_low & below_high;
        // All four lanes stored, as bracket_avx512 stores its eight.
        _mm256_storeu_pd(reinterpret_cast<double*>(scratch + c.between), sort::compress4(values, inside));
        c.between += lane_count(inside);
    }
    bracket_rest(x, i, n, low, high, open_low, nan_high, scratch, c);
    return c;
}

}  // namespace detail

namespace {

// Two keys of a sorted sample of n keys, key_at(i) for i in [0, n), that
// bracket the k-th. The rank of the k-th key in the sample is about
// k * kSample / n, give or take sqrt(kSample) / 2; the bracket reaches four
// times that. Near either end it reaches past the lane's extremes: key 0
// belongs to no double, and the largest key is NaN's, after all others.
// The places are drawn from the process's entropy and n, which no input
// can know, so that neither a periodic lane nor one built against them
// lines up with the sample: drawn from a fixed seed, they were known, and
// a lane with its smallest values there made every bracket miss (4.5 to
// 10 times numpy's partition). Within a process they are the same for
// every lane of n, as the sample sort's are (sample_seed): repeated calls
// on one lane take one time. The bracket never changes the result, only
// the time taken.
struct Bracket {
    std::uint64_t a, b;
};
template <class KeyAt>
Bracket bracket_of(std::size_t n, std::size_t k, const KeyAt& key_at) {
    std::uint64_t sample[kSample];
    th::sort::PivotRandom random(th::sort::process_entropy() ^ n ^ kSampleStream);
    const std::size_t stride = n / kSample;
    for (std::size_t i = 0; i < kSample; ++i) sample[i] = key_at(i * stride + random.below(stride));
    th::sort::vector_sort(sample, kSample);
    constexpr std::size_t kReach = 90;
    const auto rank = static_cast<std::size_t>(static_cast<double>(k) / static_cast<double>(n) * kSample);
    return {rank >= kReach ? sample[rank - kReach] : 0,
            rank + kReach < kSample ? sample[rank + kReach] : ~std::uint64_t{0}};
}

// The bracket pass over keys key_at(i), i in [0, n): the counts, and the
// keys strictly between to out, in order. out may be where the keys are
// read: a key is read before its place is written.
template <class KeyAt>
BracketCounts bracket_keys(std::size_t n, const KeyAt& key_at, const Bracket& ends, std::uint64_t* out) {
    BracketCounts c{0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = key_at(i);
        c.below += key < ends.a;
        c.at_low += key == ends.a;
        c.at_high += key == ends.b;
        out[c.between] = key;
        c.between += (key > ends.a) & (key < ends.b);
    }
    return c;
}

// The k-th key from a bracket pass's counts: keys below a, equal to a,
// strictly between (selected among by select_inside) and equal to b.
// False when the bracket missed it.
template <class SelectInside>
bool rank_from_bracket(const Bracket& ends, std::size_t k, const BracketCounts& c, const SelectInside& select_inside,
                       Ranked& out) {
    const std::size_t below = c.below, at_a = c.at_low, between = c.between;
    const std::size_t at_b = ends.a == ends.b ? 0 : c.at_high;
    if (k < below) return false;
    const std::size_t r = k - below;
    if (r < at_a) {
        out = {ends.a, below, at_a};
        return true;
    }
    if (r < at_a + between) {
        Ranked inside;
        if (!select_inside(r - at_a, inside)) return false;
        out = {inside.key, below + at_a + inside.below, inside.equal};
        return true;
    }
    if (r < at_a + between + at_b) {
        out = {ends.b, below + at_a + between, at_b};
        return true;
    }
    return false;
}

// rank_in_keys for many keys: a bracket first, whose pass moves the keys
// strictly inside it to the front, and a selection among those alone,
// bracketed again while many. The bracket of a lane's values leaves about
// a tenth of them inside, which nth_element took a quarter of a
// partition's time to select among. False when a bracket missed;
// keys[0, n) are then reordered and overwritten.
bool rank_in_many_keys(std::uint64_t* keys, std::size_t n, std::size_t k, Ranked& out) {
    if (n <= kCopySelect) {
        out = rank_in_keys(keys, n, k);
        return true;
    }
    const auto key_at = [keys](std::size_t i) { return keys[i]; };
    const Bracket ends = bracket_of(n, k, key_at);
    const BracketCounts c = bracket_keys(n, key_at, ends, keys);
    // A bracket that kept most keys inside (a sample of bad luck) is not
    // followed by another, which could keep most again.
    const auto select_inside = [keys, between = c.between, n](std::size_t r, Ranked& inside) {
        if (between <= n / 2) return rank_in_many_keys(keys, between, r, inside);
        inside = rank_in_keys(keys, between, r);
        return true;
    };
    return rank_from_bracket(ends, k, c, select_inside, out);
}

// The k-th smallest value of x[0, n), by its key, its keys copied to
// scratch and selected among in place (Route::part_copy_select, and the
// bracket's fallback).
Ranked copy_and_select(const double* x, std::size_t n, std::size_t k, std::uint64_t* scratch) {
    for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
    return rank_in_keys(scratch, n, k);
}

// The k-th smallest value of x[0, n), by its key (Route::part_bracket). A
// sorted sample brackets it between two of its keys a and b; one pass
// counts the keys below a, equal to a, equal to b and above b, and
// collects those strictly between (a small share, also when values
// repeat); the answer is then a, b, or a selection among the collected
// keys. Should the bracket miss, the keys are copied and selected in full.
Ranked bracket_and_select(const double* x, std::size_t n, std::size_t k, std::uint64_t* scratch) {
    const auto key_at = [x](std::size_t i) { return nan_last_key(x[i]); };
    const Bracket ends = bracket_of(n, k, key_at);
    const std::uint64_t a = ends.a, b = ends.b;
    constexpr std::uint64_t kNan = ~std::uint64_t{0};
    BracketCounts c{0, 0, 0, 0};
    if (a != kNan) {
        // The values compare as doubles, and only the collected ones become
        // keys; the vector passes' last values take the same rule.
        const double low = value_of_key(a), high = value_of_key(b);
        const bool open_low = a == 0, nan_high = b == kNan;
        if (const auto wide = sort::kernels().bracket)  // the baseline: bracket_rest alone
            c = wide(x, n, low, high, open_low, nan_high, scratch);
        else
            bracket_rest(x, 0, n, low, high, open_low, nan_high, scratch, c);
        for (std::size_t i = 0; i < c.between; ++i) scratch[i] = nan_last_key(std::bit_cast<double>(scratch[i]));
    } else {
        c = bracket_keys(n, key_at, ends, scratch);
    }
    const auto select_inside = [scratch, between = c.between](std::size_t r, Ranked& inside) {
        return rank_in_many_keys(scratch, between, r, inside);
    };
    Ranked out;
    if (rank_from_bracket(ends, k, c, select_inside, out)) return out;
    return copy_and_select(x, n, k, scratch);
}

// The distinct values at the requested positions of a lane's NaN-last
// order, ascending, by the route's selection: of one value, or, for
// Route::part_sorted_keys, the lane's keys sorted once.
void kth_values(sort::Route route, const double* x, std::size_t n, const std::vector<std::size_t>& kth,
                std::uint64_t* scratch, std::vector<Ranked>& out) {
    out.clear();
    if (route == sort::Route::part_sorted_keys) {
        for (std::size_t i = 0; i < n; ++i) scratch[i] = nan_last_key(x[i]);
        th::sort::vector_sort(scratch, n);
        for (std::size_t k : kth) {
            const auto first = std::lower_bound(scratch, scratch + n, scratch[k]) - scratch;
            const auto last = std::upper_bound(scratch + k, scratch + n, scratch[k]) - scratch;
            out.push_back({scratch[k], static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)});
        }
    } else if (route == sort::Route::part_copy_select) {
        out.push_back(copy_and_select(x, n, kth[0], scratch));
    } else {
        out.push_back(bracket_and_select(x, n, kth[0], scratch));
    }
    out.erase(std::unique(out.begin(), out.end(), [](const Ranked& p, const Ranked& q) { return p.key == q.key; }),
              out.end());
}

// One group's share of a vector (its lanes first, `count` of them) to the
// group's next place `to`, its places ending at `end`. While a whole vector
// fits before `end` the store is whole: the lanes past the share land on
// the group's own places, which its later stores write again. In the last
// places a masked store writes the share alone, and a share of no lane
// stores nothing. A masked store at every vector is slow where a group
// waits long for its values (the smaller ones of a falling lane) or gets
// none: a masked store whose left-out lanes fall on a page not yet written
// (a lane's output may be fresh memory) takes the processor's slow path
// every time, some fifty cycles on AVX-512 when it keeps no lane, several
// hundred on AVX2 or when it keeps a few.
TH_TARGET_AVX512 inline void put_share8(double* out, std::size_t& to, std::size_t end, __m512d share,
                                        unsigned count) noexcept {
    if (end - to >= 8)
        _mm512_storeu_pd(out + to, share);
    else if (count != 0)
        _mm512_mask_storeu_pd(out + to, static_cast<__mmask8>((1u << count) - 1), share);
    to += count;
}

// put_share8 for four lanes.
TH_TARGET_AVX2 inline void put_share4(double* out, std::size_t& to, std::size_t end, __m256d share,
                                      unsigned count) noexcept {
    if (end - to >= 4)
        _mm256_storeu_pd(out + to, share);
    else if (count != 0)
        _mm256_maskstore_pd(out + to, sort::first_lanes(count), share);
    to += count;
}
}  // namespace

namespace detail {

// The split around one value, eight values at a time: each group's share
// of the eight, compressed in registers, goes to its next place.
TH_TARGET_AVX512 void split_three_avx512(const double* x, std::size_t n, const Ranked& v, double* out) noexcept {
    const bool nan = v.key == ~std::uint64_t{0};
    const __m512d value = _mm512_set1_pd(value_of_key(v.key));
    const std::size_t equal_from = v.below, rest_from = v.below + v.equal;
    std::size_t to_smaller = 0, to_equal = equal_from, to_rest = rest_from;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d values = _mm512_loadu_pd(x + i);
        const __mmask8 smaller =
            nan ? _mm512_cmp_pd_mask(values, values, _CMP_ORD_Q) : _mm512_cmp_pd_mask(values, value, _CMP_LT_OQ);
        const __mmask8 equal =
            nan ? _mm512_cmp_pd_mask(values, values, _CMP_UNORD_Q) : _mm512_cmp_pd_mask(values, value, _CMP_EQ_OQ);
        const auto rest = static_cast<__mmask8>(~(smaller | equal));
        const auto count = [](__mmask8 group) { return static_cast<unsigned>(std::popcount(unsigned{group})); };
        const unsigned smaller_count = count(smaller), equal_count = count(equal), rest_count = count(rest);
        put_share8(out, to_smaller, equal_from, sort::compress8(values, smaller), smaller_count);
        put_share8(out, to_equal, rest_from, sort::compress8(values, equal), equal_count);
        put_share8(out, to_rest, n, sort::compress8(values, rest), rest_count);
    }
    const double v_value = value_of_key(v.key);
    for (; i < n; ++i) {
        const double y = x[i];
        const bool is_smaller = nan ? y == y : y < v_value;
        const bool is_equal = nan ? y != y : y == v_value;
        out[is_smaller ? to_smaller++ : is_equal ? to_equal++ : to_rest++] = y;
    }
}

// split_three_avx512 on AVX2, four values at a time.
TH_TARGET_AVX2 void split_three_avx2(const double* x, std::size_t n, const Ranked& v, double* out) noexcept {
    using sort::lane_count;
    const bool nan = v.key == ~std::uint64_t{0};
    const double v_value = value_of_key(v.key);
    const __m256d value = _mm256_set1_pd(v_value);
    const auto mask = sort::lanes_of;
    const std::size_t equal_from = v.below, rest_from = v.below + v.equal;
    std::size_t to_smaller = 0, to_equal = equal_from, to_rest = rest_from;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d values = _mm256_loadu_pd(x + i);
        const unsigned smaller =
            nan ? mask(_mm256_cmp_pd(values, values, _CMP_ORD_Q)) : mask(_mm256_cmp_pd(values, value, _CMP_LT_OQ));
        const unsigned equal =
            nan ? mask(_mm256_cmp_pd(values, values, _CMP_UNORD_Q)) : mask(_mm256_cmp_pd(values, value, _CMP_EQ_OQ));
        const unsigned rest = ~(smaller | equal) & 15u;
        const unsigned smaller_count = lane_count(smaller), equal_count = lane_count(equal);
        const unsigned rest_count = 4 - smaller_count - equal_count;
        put_share4(out, to_smaller, equal_from, sort::compress4(values, smaller), smaller_count);
        put_share4(out, to_equal, rest_from, sort::compress4(values, equal), equal_count);
        put_share4(out, to_rest, n, sort::compress4(values, rest), rest_count);
    }
    for (; i < n; ++i) {
        const double y = x[i];
        const bool is_smaller = nan ? y == y : y < v_value;
        const bool is_equal = nan ? y != y : y == v_value;
        out[is_smaller ? to_smaller++ : is_equal ? to_equal++ : to_rest++] = y;
    }
}

}  // namespace detail

namespace {

// The lane after a split around each requested value in turn: a split
// around a later, greater value keeps everything up to the earlier value's
// block and splits only what follows it, so the lane ends as the values
// grouped by where their key falls among the requested keys w (below w1,
// equal to w1, between w1 and w2, ...), each group in lane order. Group g
// of a key is the count of w below it plus the count of w not above it.
// (A NaN value's group holds every NaN; by the keys it comes after the
// numbers and before an empty group of greater ones, the same place.)
// On Route::part_many_kth the lane takes split_into_groups
// (many_kth_kernels.cpp) instead, whose groups are these.
void split_lane(const double* x, std::size_t n, const std::vector<Ranked>& w, double* out,
                std::vector<std::size_t>& starts) {
    if (const auto wide = sort::kernels().split_three; wide && w.size() == 1) {
        wide(x, n, w[0], out);
        return;
    }
    if (w.size() == 1) {
        // Three groups, their ends kept in registers and chosen by masks,
        // not branches: on unordered lanes the group is a guess. The
        // values compare as doubles, a NaN value by its NaN-ness.
        const double v = value_of_key(w[0].key);
        const bool nan = w[0].key == ~std::uint64_t{0};
        std::size_t to_smaller = 0, to_equal = w[0].below, to_rest = w[0].below + w[0].equal;
        for (std::size_t i = 0; i < n; ++i) {
            const double value = x[i];
            const std::size_t smaller_mask = 0 - std::size_t{nan ? value == value : value < v};
            const std::size_t equal_mask = 0 - std::size_t{nan ? value != value : value == v};
            const std::size_t rest_mask = ~(smaller_mask | equal_mask);
            out[(to_smaller & smaller_mask) | (to_equal & equal_mask) | (to_rest & rest_mask)] = value;
            to_smaller -= smaller_mask;
            to_equal -= equal_mask;
            to_rest -= rest_mask;
        }
        return;
    }
    starts.clear();
    std::size_t taken = 0;
    for (const Ranked& r : w) {
        starts.push_back(taken);  // between the previous value and this one
        starts.push_back(r.below);  // equal to this one
        taken = r.below + r.equal;
    }
    starts.push_back(taken);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = nan_last_key(x[i]);
        const auto lower = std::partition_point(w.begin(), w.end(), [&](const Ranked& r) { return r.key < key; });
        const auto upper = std::partition_point(lower, w.end(), [&](const Ranked& r) { return r.key <= key; });
        out[starts[static_cast<std::size_t>((lower - w.begin()) + (upper - w.begin()))]++] = x[i];
    }
}

}  // namespace

F64Array partition_lanes(const ArrayView& view, std::size_t axis, const std::vector<std::size_t>& kth) {
    F64Array out = F64Array::uninitialized(view.shape);
    // No lanes, no scratch: an axis of an empty array may be 2**62 long, and
    // an empty axis may have 2**62 empty lanes beside it.
    if (out.size() == 0) return out;
    F64Array copy;
    const double* values = detail::row_major_values(view, copy);
    double* data = out.origin();
    const AxisSplit split = split_at_axis(view.shape, axis);
    if (kth.empty()) {
        sort::note_route(sort::choose_partition(split.length, 0, true));
        std::copy(values, values + out.size(), data);
        return out;
    }
    LaneReader lanes(values, split);
    const bool strided = split.inner != 1;
    std::unique_ptr<double[]> lane_out(strided ? new double[split.length] : nullptr);
    KeyBuffer scratch(split.length);
    std::vector<Ranked> w;
    std::vector<std::size_t> starts;
    std::unique_ptr<detail::GroupScratch> group_scratch;
    for (std::size_t lane = 0; lane < split.lanes(); ++lane) {
        const std::size_t start = split.lane_start(lane);
        const double* x = lanes.read(start);
        double* to = strided ? lane_out.get() : data + start;
        const sort::Route route =
            sort::choose_partition(split.length, kth.size(), sort::doubles_in_order(x, split.length));
        if (lane == 0) sort::note_route(route);
        if (route == sort::Route::part_as_is) {
            std::copy(x, x + split.length, to);
        } else if (route == sort::Route::part_many_kth) {
            if (!group_scratch) group_scratch.reset(new detail::GroupScratch(split.length));
            // The selection's room is the lane's output, filled after it.
            const std::vector<std::uint64_t> keys = detail::select_many(x, split.length, kth, to);
            detail::split_into_groups(x, split.length, keys, *group_scratch, to);
        } else {
            kth_values(route, x, split.length, kth, scratch.get(), w);
            split_lane(x, split.length, w, to, starts);
        }
        if (strided)
            for (std::size_t i = 0; i < split.length; ++i) data[start + i * split.inner] = to[i];
    }
    return out;
}

}  // namespace th::sorting
