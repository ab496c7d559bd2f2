#include "core/sort/vector_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <hwy/contrib/sort/vqsort.h>
#include <hwy/targets.h>

#include "core/cpu_features.h"
#include "core/sort/compress_avx2.h"
#include "core/sort/keys.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/quicksort_avx512.h"

namespace th::sort {
namespace {

static_assert(sizeof(Keyed) == sizeof(hwy::uint128_t) && alignof(Keyed) == alignof(hwy::uint128_t));

// The library picks its widest instruction set by itself; the targets
// beyond what cpu_features allows are taken from it before its first sort.
// A lower target bit is a wider target, and the library's versions differ
// in which AVX-512 targets they know, so the cap takes every bit below
// the widest target allowed. The library's list of supported targets is
// read before the cap: reading it sets the dispatch anew from all that the
// processor has, which would undo a cap made before. With none left the
// library falls back to the target it was compiled for, which may lack
// vectors: that one sorts 64-bit keys but stops the process on 128-bit
// ones. Returns whether a target with vectors of 128 bits or wider is left.
bool cap_targets() {
    const std::uint32_t offered = static_cast<std::uint32_t>(hwy::SupportedTargets());
    std::uint32_t beyond = 0;
    if (!cpu::kHasAvx2)
        beyond = (HWY_SSSE3 << 1) - 1;
    else if (!cpu::kHasAvx512)
        beyond = HWY_AVX2 - 1;
    if (beyond != 0) hwy::DisableTargets(beyond);
    return (offered & ~beyond & ((HWY_SSSE3 << 1) - 1)) != 0;
}

bool pairs_on_vectors() {
    static const bool vectors = cap_targets();
    return vectors;
}

// One sorter per thread: a sorter holds scratch that two sorts at once
// must not share.
const hwy::Sorter& sorter() {
    (void)pairs_on_vectors();  // the cap comes first
    thread_local const hwy::Sorter local;
    return local;
}

bool pair_less(const Keyed& x, const Keyed& y) noexcept { return x.key < y.key || (x.key == y.key && x.pos < y.pos); }

// Below this length an insertion sort costs less than a call into the
// library (short lanes of the sorts along an axis).
constexpr std::size_t kVectorSortMin = 32;

}  // namespace

void vector_sort(std::uint64_t* keys, std::size_t n) {
    if (n < kVectorSortMin) {
        std::sort(keys, keys + n);
        return;
    }
    KeySort sort(keys);
    sort.take(n);
    sort.finish();
}

// Doubles sort as doubles, on AVX2 and AVX-512 by a sort of our own, which
// runs ahead of the library's there; without AVX2, by the library, which
// pads its vectors with the largest finite double: that takes no
// infinity's place since none is given. Between finite numbers other than zero only equal
// bits compare equal, so either gives the same bytes.
void vector_sort(double* values, std::size_t n) noexcept {
    if (n < kVectorSortMin)
        std::sort(values, values + n);
    else if (cpu::kHasAvx512)
        sort_avx512(values, n);
    else if (cpu::kHasAvx2)
        sort_avx2(values, n);
    else
        sorter()(values, n, hwy::SortAscending());
}

namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
// The keys that map to no finite double other than zero: below kLowEnd
// (+0.0 and the positive subnormals, whose doubles would be -inf and
// negative NaNs), from kHighBegin on (-inf and the negative NaNs, whose
// doubles would be +inf and positive NaNs), and the two in the middle,
// whose doubles would be the zeros.
constexpr std::uint64_t kLowEnd = std::uint64_t{1} << 52;
constexpr std::uint64_t kHighBegin = std::uint64_t{0xFFF} << 52;
constexpr std::uint64_t kMiddleLow = kTop - 1;  // the largest NaN
constexpr std::uint64_t kMiddleHigh = kTop;     // -0.0
// The low and the high keys keep their last 52 bits under the exponent of
// [1, 2) and of [2, 4): doubles that sort the low ones first, each in
// their order.
constexpr std::uint64_t kFraction = kLowEnd - 1;
constexpr std::uint64_t kLowAside = std::uint64_t{0x3FF} << 52;
constexpr std::uint64_t kHighAside = std::uint64_t{0x400} << 52;
constexpr std::uint64_t kMiddleKeys[2] = {kMiddleLow, kMiddleHigh};

// Where the keys taken go: doubles at front[kept] on, the low and high
// keys' doubles at aside[asides] on; the middle ones counted.
struct KeyIntake {
    std::uint64_t* front;
    std::size_t kept;
    std::uint64_t* aside;
    std::size_t asides;
    std::size_t middle_low, middle_high;
};

void take_key(std::uint64_t k, KeyIntake& to) noexcept {
    if (k < kLowEnd)
        to.aside[to.asides++] = k | kLowAside;
    else if (k >= kHighBegin)
        to.aside[to.asides++] = (k & kFraction) | kHighAside;
    else if (k == kMiddleLow)
        ++to.middle_low;
    else if (k == kMiddleHigh)
        ++to.middle_high;
    else
        to.front[to.kept++] = std::bit_cast<std::uint64_t>(value_of_key(k));
}

std::size_t ones(unsigned mask) noexcept { return static_cast<std::size_t>(std::popcount(mask)); }

// The keys of in[0, m) taken a vector at a time, every vector cut by masks
// without a branch on what it holds. The front lies at or before `in`, so
// that each store falls on what was read; aside has room for m + 8 more.
TH_TARGET_AVX512 void take_keys_avx512(const std::uint64_t* in, std::size_t m, KeyIntake& to) noexcept {
    const __m512i low_end = _mm512_set1_epi64(static_cast<long long>(kLowEnd));
    const __m512i high_begin = _mm512_set1_epi64(static_cast<long long>(kHighBegin));
    const __m512i middle_low = _mm512_set1_epi64(static_cast<long long>(kMiddleLow));
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(kTop));
    const __m512i fraction = _mm512_set1_epi64(static_cast<long long>(kFraction));
    const __m512i low_aside = _mm512_set1_epi64(static_cast<long long>(kLowAside));
    const __m512i high_aside = _mm512_set1_epi64(static_cast<long long>(kHighAside));
    KeyIntake at = to;  // in locals, out of the stores' way
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512i k = _mm512_maskz_loadu_epi64(live, in + i);
        const __mmask8 low = _mm512_mask_cmplt_epu64_mask(live, k, low_end);
        const __mmask8 high = _mm512_mask_cmpge_epu64_mask(live, k, high_begin);
        const __mmask8 mid_low = _mm512_mask_cmpeq_epi64_mask(live, k, middle_low);
        const __mmask8 mid_high = _mm512_mask_cmpeq_epi64_mask(live, k, top);
        const __mmask8 number = live & static_cast<__mmask8>(~(low | high | mid_low | mid_high));
        // value_of_key: a key with its top bit set loses it, any other is
        // flipped whole.
        const __m512i flip = _mm512_mask_blend_epi64(_mm512_movepi64_mask(k), _mm512_set1_epi64(-1), top);
        const __m512i doubles = _mm512_maskz_compress_epi64(number, _mm512_xor_si512(k, flip));
        const std::size_t numbers = ones(number);
        if (live == 0xFF)
            _mm512_storeu_si512(at.front + at.kept, doubles);
        else
            _mm512_mask_storeu_epi64(at.front + at.kept, static_cast<__mmask8>((1u << numbers) - 1), doubles);
        at.kept += numbers;
        const __m512i set_aside =
            _mm512_or_si512(_mm512_and_si512(k, fraction), _mm512_mask_blend_epi64(high, low_aside, high_aside));
        _mm512_storeu_si512(at.aside + at.asides, _mm512_maskz_compress_epi64(low | high, set_aside));
        at.asides += ones(low | high);
        at.middle_low += ones(mid_low);
        at.middle_high += ones(mid_high);
    }
    to = at;
}

TH_TARGET_AVX2 int lanes(__m256i mask) noexcept { return _mm256_movemask_pd(_mm256_castsi256_pd(mask)); }

// The same four at a time; the last m % 4 keys one by one. Unsigned
// compares are signed ones of the keys with their top bit flipped.
TH_TARGET_AVX2 void take_keys_avx2(const std::uint64_t* in, std::size_t m, KeyIntake& to) noexcept {
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(kTop));
    const __m256i low_end = _mm256_set1_epi64x(static_cast<long long>(kLowEnd ^ kTop));
    const __m256i below_high = _mm256_set1_epi64x(static_cast<long long>((kHighBegin ^ kTop) - 1));
    const __m256i all = _mm256_set1_epi64x(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fraction = _mm256_set1_epi64x(static_cast<long long>(kFraction));
    const __m256i low_aside = _mm256_set1_epi64x(static_cast<long long>(kLowAside));
    const __m256i high_aside = _mm256_set1_epi64x(static_cast<long long>(kHighAside));
    KeyIntake at = to;
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i signed_k = _mm256_xor_si256(k, top);
        const __m256i low = _mm256_cmpgt_epi64(low_end, signed_k);
        const __m256i high = _mm256_cmpgt_epi64(signed_k, below_high);
        const int mid_low = lanes(_mm256_cmpeq_epi64(signed_k, all));
        const int mid_high = lanes(_mm256_cmpeq_epi64(signed_k, zero));
        const int aside = lanes(_mm256_or_si256(low, high));
        const int number = 0xF & ~(aside | mid_low | mid_high);
        const __m256i flip = _mm256_or_si256(_mm256_xor_si256(_mm256_cmpgt_epi64(zero, k), all), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.front + at.kept), compress4(_mm256_xor_si256(k, flip), number));
        at.kept += ones(static_cast<unsigned>(number));
        const __m256i set_aside =
            _mm256_or_si256(_mm256_and_si256(k, fraction), _mm256_blendv_epi8(low_aside, high_aside, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.aside + at.asides), compress4(set_aside, aside));
        at.asides += ones(static_cast<unsigned>(aside));
        at.middle_low += ones(static_cast<unsigned>(mid_low));
        at.middle_high += ones(static_cast<unsigned>(mid_high));
    }
    for (; i < m; ++i) take_key(in[i], at);
    to = at;
}

// The way of a run joined with the way of what follows it: 2 (all equal)
// takes the other's, and opposite ways end the run (0).
int join_ways(int before, int after) noexcept {
    if (before == 2) return after;
    if (after == 2 || after == before) return before;
    return 0;
}

int run_of_doubles(const double* values, std::size_t n) noexcept {
    if (n < 2) return 2;
    return cpu::kHasAvx512 ? run_avx512(values, n) : run_avx2(values, n);
}

}  // namespace

KeySort::KeySort(std::uint64_t* keys) noexcept : keys_(keys), doubles_(cpu::kHasAvx2) {}

void KeySort::take(std::size_t m) {
    std::uint64_t* block = keys_ + taken_;
    taken_ += m;
    if (!doubles_) {
        kept_ = taken_;
        return;
    }
    // Pieces of a block, so that the room made aside grows with the keys
    // set aside rather than with the input.
    constexpr std::size_t kPiece = kInlineAside - 8;
    for (std::size_t from = 0; from < m; from += kPiece) take_piece(block + from, std::min(kPiece, m - from));
}

void KeySort::take_piece(std::uint64_t* block, std::size_t m) {
    make_room_aside(m + 8);
    KeyIntake to{keys_, kept_, aside_, asides_, middle_low_, middle_high_};
    if (cpu::kHasAvx512)
        take_keys_avx512(block, m, to);
    else
        take_keys_avx2(block, m, to);
    const std::size_t from = kept_;
    kept_ = to.kept;
    asides_ = to.asides;
    middle_low_ = to.middle_low;
    middle_high_ = to.middle_high;
    follow_runs(from);
}

void KeySort::make_room_aside(std::size_t more) {
    if (asides_ + more <= aside_room_) return;
    const std::size_t room = std::max(2 * aside_room_, asides_ + more);
    std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[room]);
    std::memcpy(grown.get(), aside_, asides_ * sizeof(std::uint64_t));
    grown_aside_ = std::move(grown);
    aside_ = grown_aside_.get();
    aside_room_ = room;
}

void KeySort::follow_runs(std::size_t from) noexcept {
    if (first_way_ == 0 || kept_ == from) return;
    const double* values = reinterpret_cast<const double*>(keys_);
    // With the last double kept before, read while the new ones are in cache.
    const std::size_t start = from == 0 ? 0 : from - 1;
    if (second_ != 0) {
        second_way_ = join_ways(second_way_, run_of_doubles(values + start, kept_ - start));
        if (second_way_ == 0) first_way_ = 0;
        return;
    }
    const int way = join_ways(first_way_, run_of_doubles(values + start, kept_ - start));
    if (way != 0) {
        first_way_ = way;
        return;
    }
    // The first run ends here: where, a double at a time, and the rest
    // must be one run.
    std::size_t i = start;
    for (; i + 1 < kept_; ++i) {
        const int step = values[i + 1] > values[i] ? 1 : values[i + 1] < values[i] ? -1 : 2;
        const int joined = join_ways(first_way_, step);
        if (joined == 0) break;
        first_way_ = joined;
    }
    second_ = i + 1;
    second_way_ = run_of_doubles(values + second_, kept_ - second_);
    if (second_way_ == 0) first_way_ = 0;
}

namespace {

// Two runs of the doubles kept, [0, second) of way `first` and
// [second, n) of way `then`, and how they go together.
struct TwoRuns {
    std::size_t second;
    int first, then;
    enum Order { kNone, kInOrder, kSwapped } order = kNone;
};

// The order of two runs: the first all below the second, or the second
// all below the first; strictly, so that no key lies in both.
TwoRuns::Order order_of(const double* values, std::size_t n, const TwoRuns& runs) noexcept {
    const std::size_t s = runs.second;
    const double first_low = runs.first == -1 ? values[s - 1] : values[0];
    const double first_high = runs.first == -1 ? values[0] : values[s - 1];
    const double then_low = runs.then == -1 ? values[n - 1] : values[s];
    const double then_high = runs.then == -1 ? values[s] : values[n - 1];
    if (first_high < then_low) return TwoRuns::kInOrder;
    if (then_high < first_low) return TwoRuns::kSwapped;
    return TwoRuns::kNone;
}

}  // namespace

std::size_t KeySort::sort_front(Piece* out) {
    double* values = reinterpret_cast<double*>(keys_);
    auto piece = [this](std::size_t from, std::size_t count) { return Piece{keys_ + from, count, Turn::kNumber}; };
    TwoRuns runs{second_ != 0 ? second_ : kept_, first_way_, second_way_};
    if (second_ != 0) {
        runs.order = order_of(values, kept_, runs);
        // The double where the first run turned may begin the second
        // instead (as in an input presorted by value, whose negative
        // numbers come first): the second run then takes the way of that
        // turn.
        if (runs.order == TwoRuns::kNone && second_ >= 2) {
            const double from = values[second_ - 1], to = values[second_];
            const int turn = to > from ? 1 : to < from ? -1 : 2;
            TwoRuns earlier{second_ - 1, first_way_, join_ways(turn, second_way_)};
            if (earlier.then != 0) earlier.order = order_of(values, kept_, earlier);
            if (earlier.order != TwoRuns::kNone) runs = earlier;
        }
    }
    if (first_way_ == 0 || (second_ != 0 && runs.order == TwoRuns::kNone)) {
        vector_sort(values, kept_);
        out[0] = piece(0, kept_);
        return 1;
    }
    // Equal doubles are equal bits: a descending run turned around is the
    // sorted bytes.
    if (runs.first == -1) std::reverse(values, values + runs.second);
    if (runs.then == -1) std::reverse(values + runs.second, values + kept_);
    if (runs.order != TwoRuns::kSwapped) {
        out[0] = piece(0, kept_);
        return 1;
    }
    front_split_ = runs.second;
    out[0] = piece(runs.second, kept_ - runs.second);
    out[1] = piece(0, runs.second);
    return 2;
}

void KeySort::sort_in_form() {
    piece_count_ = 0;
    if (!doubles_) {
        if (taken_ < kVectorSortMin)
            std::sort(keys_, keys_ + taken_);
        else
            sorter()(keys_, taken_, hwy::SortAscending());
        if (taken_ != 0) pieces_[piece_count_++] = Piece{keys_, taken_, Turn::kNone};
        return;
    }
    Piece front[2];
    const std::size_t fronts = sort_front(front);
    // The low keys' doubles lie below 2.0, the high keys' from it on.
    double* aside = reinterpret_cast<double*>(aside_);
    vector_sort(aside, asides_);
    lows_ = static_cast<std::size_t>(std::lower_bound(aside, aside + asides_, 2.0) - aside);
    const std::size_t lows = lows_;
    auto add = [this](const std::uint64_t* keys, std::size_t count, Turn turn) {
        if (count != 0) pieces_[piece_count_++] = Piece{keys, count, turn};
    };
    add(aside_, lows, Turn::kLow);
    // The negative doubles are the keys below the middle ones, the
    // positive doubles those above: the pieces in key order, the negative
    // ones before the positive ones.
    std::size_t negatives[2];
    for (std::size_t p = 0; p < fronts; ++p) {
        const double* piece = reinterpret_cast<const double*>(front[p].keys);
        negatives[p] = static_cast<std::size_t>(std::lower_bound(piece, piece + front[p].count, 0.0) - piece);
        add(front[p].keys, negatives[p], Turn::kNumber);
    }
    add(&kMiddleKeys[0], middle_low_ != 0, Turn::kNone);
    add(&kMiddleKeys[1], middle_high_ != 0, Turn::kNone);
    for (std::size_t p = 0; p < fronts; ++p)
        add(front[p].keys + negatives[p], front[p].count - negatives[p], Turn::kNumber);
    add(aside_ + lows, asides_ - lows, Turn::kHigh);
}

namespace {

std::uint64_t turn_low(std::uint64_t bits) noexcept { return bits & kFraction; }
std::uint64_t turn_high(std::uint64_t bits) noexcept { return (bits & kFraction) | kHighBegin; }

}  // namespace

void KeySort::finish() {
    sort_in_form();
    if (!doubles_) return;
    // The front as one ascending piece, turned back in place; then each
    // part moves up to where the keys before it leave it, the higher part
    // first, so that none lands on one still to move.
    if (front_split_ != 0) std::rotate(keys_, keys_ + front_split_, keys_ + kept_);
    const double* values = reinterpret_cast<const double*>(keys_);
    const auto negatives = static_cast<std::size_t>(std::lower_bound(values, values + kept_, 0.0) - values);
    doubles_to_keys(keys_, kept_);
    const std::size_t lows = lows_, middles = middle_low_ + middle_high_;
    const std::size_t positives_to = lows + negatives + middles;
    if (lows + middles != 0 && kept_ != negatives)
        std::memmove(keys_ + positives_to, keys_ + negatives, (kept_ - negatives) * sizeof(std::uint64_t));
    if (lows != 0 && negatives != 0) std::memmove(keys_ + lows, keys_, negatives * sizeof(std::uint64_t));
    for (std::size_t i = 0; i < lows; ++i) keys_[i] = turn_low(aside_[i]);
    std::fill_n(keys_ + lows + negatives, middle_low_, kMiddleLow);
    std::fill_n(keys_ + lows + negatives + middle_low_, middle_high_, kMiddleHigh);
    std::uint64_t* const highs = keys_ + positives_to + (kept_ - negatives);
    for (std::size_t i = lows; i < asides_; ++i) highs[i - lows] = turn_high(aside_[i]);
}

namespace {

using detail::TurnBack;

template <TurnBack kTurn>
std::uint64_t turned(std::uint64_t k) noexcept {
    if constexpr (kTurn == TurnBack::kNumber) return number_key(std::bit_cast<double>(k));
    if constexpr (kTurn == TurnBack::kLow) return turn_low(k);
    if constexpr (kTurn == TurnBack::kHigh) return turn_high(k);
    return k;
}

// number_key four and eight at a time: a negative double's bits flipped
// whole, any other's top bit alone.
template <TurnBack kTurn>
TH_TARGET_AVX512 __m512i turned(__m512i k) noexcept {
    const __m512i fraction = _mm512_set1_epi64(static_cast<long long>(kFraction));
    if constexpr (kTurn == TurnBack::kNumber)
        return _mm512_xor_si512(k, _mm512_mask_blend_epi64(_mm512_movepi64_mask(k),
                                                           _mm512_set1_epi64(static_cast<long long>(kTop)),
                                                           _mm512_set1_epi64(-1)));
    if constexpr (kTurn == TurnBack::kLow) return _mm512_and_si512(k, fraction);
    if constexpr (kTurn == TurnBack::kHigh)
        return _mm512_or_si512(_mm512_and_si512(k, fraction), _mm512_set1_epi64(static_cast<long long>(kHighBegin)));
    return k;
}

template <TurnBack kTurn>
TH_TARGET_AVX2 __m256i turned(__m256i k) noexcept {
    const __m256i fraction = _mm256_set1_epi64x(static_cast<long long>(kFraction));
    if constexpr (kTurn == TurnBack::kNumber)
        return _mm256_xor_si256(k, _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), k),
                                                   _mm256_set1_epi64x(static_cast<long long>(kTop))));
    if constexpr (kTurn == TurnBack::kLow) return _mm256_and_si256(k, fraction);
    if constexpr (kTurn == TurnBack::kHigh)
        return _mm256_or_si256(_mm256_and_si256(k, fraction), _mm256_set1_epi64x(static_cast<long long>(kHighBegin)));
    return k;
}

// Equal keys are equal bits in every form: a key starts a run when it
// differs from the one before it. The runs of sorted keys[0, n), n > 0,
// are counted, or the first key of each is written, turned back, to
// out[0, count) (out_end: where the room for them ends, past which no
// store reaches; stores of whole vectors reach past the last run below
// it, where the runs after them go). A vector at a time, without a branch
// on what it holds.
std::size_t count_runs(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i < n; ++i) count += keys[i] != keys[i - 1];
    return count;
}

TH_TARGET_AVX512 std::size_t count_runs_avx512(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i + 8 <= n; i += 8)
        count += ones(_mm512_cmpneq_epi64_mask(_mm512_loadu_si512(keys + i), _mm512_loadu_si512(keys + i - 1)));
    return count + (i < n ? count_runs(keys + i - 1, n - i + 1) - 1 : 0);
}

TH_TARGET_AVX2 std::size_t count_runs_avx2(const std::uint64_t* keys, std::size_t n) noexcept {
    std::size_t count = 1, i = 1;
    for (; i + 4 <= n; i += 4) {
        const __m256i same = _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i - 1)));
        count += 4 - ones(static_cast<unsigned>(lanes(same)));
    }
    return count + (i < n ? count_runs(keys + i - 1, n - i + 1) - 1 : 0);
}

template <TurnBack kTurn>
std::size_t write_runs(const std::uint64_t* keys, std::size_t n, std::uint64_t* out) noexcept {
    std::size_t at = 0;
    out[0] = turned<kTurn>(keys[0]);
    for (std::size_t i = 1; i < n; ++i) {
        at += keys[i] != keys[i - 1];
        out[at] = turned<kTurn>(keys[i]);
    }
    return at + 1;
}

template <TurnBack kTurn>
TH_TARGET_AVX512 std::size_t write_runs_avx512(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                               const std::uint64_t* out_end) noexcept {
    out[0] = turned<kTurn>(keys[0]);
    std::size_t at = 1, i = 1;
    for (; i + 8 <= n; i += 8) {
        const __m512i k = _mm512_loadu_si512(keys + i);
        const __mmask8 first = _mm512_cmpneq_epi64_mask(k, _mm512_loadu_si512(keys + i - 1));
        const __m512i firsts = _mm512_maskz_compress_epi64(first, turned<kTurn>(k));
        const std::size_t count = ones(first);
        if (out_end - (out + at) >= 8)
            _mm512_storeu_si512(out + at, firsts);
        else
            _mm512_mask_storeu_epi64(out + at, static_cast<__mmask8>((1u << count) - 1), firsts);
        at += count;
    }
    return at + (i < n ? write_runs<kTurn>(keys + i - 1, n - i + 1, out + at - 1) - 1 : 0);
}

template <TurnBack kTurn>
TH_TARGET_AVX2 std::size_t write_runs_avx2(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                                           const std::uint64_t* out_end) noexcept {
    out[0] = turned<kTurn>(keys[0]);
    std::size_t at = 1, i = 1;
    for (; i + 4 <= n && out_end - (out + at) >= 4; i += 4) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i));
        const __m256i same = _mm256_cmpeq_epi64(k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i - 1)));
        const int first = 0xF & ~lanes(same);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), compress4(turned<kTurn>(k), first));
        at += ones(static_cast<unsigned>(first));
    }
    return at + (i < n ? write_runs<kTurn>(keys + i - 1, n - i + 1, out + at - 1) - 1 : 0);
}

template <TurnBack kTurn>
std::size_t write_runs_of(const std::uint64_t* keys, std::size_t n, std::uint64_t* out,
                          const std::uint64_t* out_end) noexcept {
    if (cpu::kHasAvx512) return write_runs_avx512<kTurn>(keys, n, out, out_end);
    if (cpu::kHasAvx2) return write_runs_avx2<kTurn>(keys, n, out, out_end);
    return write_runs<kTurn>(keys, n, out);
}

}  // namespace

std::size_t KeySort::sort_distinct() {
    sort_in_form();
    distinct_ = 0;
    for (std::size_t p = 0; p < piece_count_; ++p) {
        const Piece& piece = pieces_[p];
        distinct_ += cpu::kHasAvx512 ? count_runs_avx512(piece.keys, piece.count)
                     : cpu::kHasAvx2 ? count_runs_avx2(piece.keys, piece.count)
                                     : count_runs(piece.keys, piece.count);
    }
    return distinct_;
}

void KeySort::write_distinct(std::uint64_t* out) const noexcept {
    const std::uint64_t* const end = out + distinct_;
    for (std::size_t p = 0; p < piece_count_; ++p) {
        const Piece& piece = pieces_[p];
        switch (piece.turn) {
            case Turn::kNumber: out += write_runs_of<Turn::kNumber>(piece.keys, piece.count, out, end); break;
            case Turn::kLow: out += write_runs_of<Turn::kLow>(piece.keys, piece.count, out, end); break;
            case Turn::kHigh: out += write_runs_of<Turn::kHigh>(piece.keys, piece.count, out, end); break;
            case Turn::kNone: out += write_runs_of<Turn::kNone>(piece.keys, piece.count, out, end); break;
        }
    }
}

void vector_sort(Keyed* pairs, std::size_t n) noexcept {
    if (n >= kVectorSortMin && pairs_on_vectors())
        sorter()(reinterpret_cast<hwy::uint128_t*>(pairs), n, hwy::SortAscending());
    else
        std::sort(pairs, pairs + n, pair_less);
}

}  // namespace th::sort
