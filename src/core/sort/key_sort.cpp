#include "core/sort/key_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cpu_features.h"
#include "core/sort/compress.h"
#include "core/sort/key_forms.h"
#include "core/sort/keys.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/kernels.h"
#include "core/sort/vector_sort.h"

namespace th::sort {

using namespace detail;

namespace detail {

// Where the keys taken go: doubles at front[kept] on, the low and high
// keys' doubles at aside[asides] on; the middle ones counted.
struct KeyIntake {
    std::uint64_t* front;
    std::size_t kept;
    std::uint64_t* aside;
    std::size_t asides;
    std::size_t counted[KeySort::kCounted];
};

}  // namespace detail

namespace {

void take_key(std::uint64_t k, KeyIntake& to) noexcept {
    if (k < kLowEnd)
        to.aside[to.asides++] = k | kLowAside;
    else if (k >= kHighBegin)
        to.aside[to.asides++] = (k & kFraction) | kHighAside;
    else if (const std::uint64_t* c = std::find(kCountedKeys, kCountedKeys + KeySort::kCounted, k);
             c != kCountedKeys + KeySort::kCounted)
        ++to.counted[c - kCountedKeys];
    else
        to.front[to.kept++] = std::bit_cast<std::uint64_t>(value_of_key(k));
}

// The keys set aside are those that a shift by kLowEnd takes below
// 2 * kLowEnd, the low ones without their top bit and the high ones with
// it. (The shift wraps.)
constexpr std::uint64_t kAsideShift = kLowEnd;
constexpr std::uint64_t kAsideBelow = 2 * kLowEnd;
constexpr std::uint64_t kCountedSpan = kTop - kInfinityBits + 1;

// The keys of in[0, m) taken a vector at a time. The front lies apart
// from `in`, or at or before it, so that each store falls on what was read; aside has room
// for m + 8 more. A vector of doubles alone, nearly every one, is stored
// whole; the others are cut by masks. kMixed: for input where vectors of
// doubles alone are not the rule, every vector is cut, without the branch
// between the two ways, which such input would mispredict.
template <bool kMixed>
TH_TARGET_AVX512 void take_keys_avx512_as(const std::uint64_t* in, std::size_t m, KeyIntake& to) noexcept {
    const __m512i aside_shift = _mm512_set1_epi64(static_cast<long long>(kAsideShift));
    const __m512i aside_below = _mm512_set1_epi64(static_cast<long long>(kAsideBelow));
    const __m512i infinity = _mm512_set1_epi64(static_cast<long long>(kInfinityBits));
    const __m512i counted_span = _mm512_set1_epi64(static_cast<long long>(kCountedSpan));
    // The keys counted, and their counts lane by lane.
    __m512i counted_key[KeySort::kCounted], counts[KeySort::kCounted];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
        counted_key[j] = _mm512_set1_epi64(static_cast<long long>(kCountedKeys[j]));
        counts[j] = _mm512_setzero_si512();
    }
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(kTop));
    const __m512i all = _mm512_set1_epi64(-1);
    const __m512i fraction = _mm512_set1_epi64(static_cast<long long>(kFraction));
    const __m512i low_aside = _mm512_set1_epi64(static_cast<long long>(kLowAside));
    const __m512i high_aside = _mm512_set1_epi64(static_cast<long long>(kHighAside));
    KeyIntake at = to;  // in locals, out of the stores' way
    for (std::size_t i = 0; i < m; i += 8) {
        const __mmask8 live = m - i >= 8 ? 0xFF : static_cast<__mmask8>((1u << (m - i)) - 1);
        const __m512i k = _mm512_maskz_loadu_epi64(live, in + i);
        const __mmask8 aside = _mm512_mask_cmplt_epu64_mask(live, _mm512_add_epi64(k, aside_shift), aside_below);
        const __mmask8 near_counted =
            _mm512_mask_cmplt_epu64_mask(live, _mm512_sub_epi64(k, infinity), counted_span);
        const __mmask8 sign = _mm512_movepi64_mask(k);
        // value_of_key: a key with its top bit set loses it, any other is
        // flipped whole.
        const __m512i doubles = _mm512_xor_si512(k, _mm512_mask_blend_epi64(sign, all, top));
        if (!kMixed && (aside | near_counted) == 0 && live == 0xFF) {
            _mm512_storeu_si512(at.front + at.kept, doubles);
            at.kept += 8;
            continue;
        }
        __mmask8 counted = 0;
#pragma GCC unroll 4
        for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
            const __mmask8 hit = _mm512_mask_cmpeq_epi64_mask(near_counted, k, counted_key[j]);
            counts[j] = _mm512_mask_add_epi64(counts[j], hit, counts[j], one);
            counted |= hit;
        }
        const __mmask8 number = live & static_cast<__mmask8>(~(aside | counted));
        const std::size_t numbers = ones(number);
        const __m512i packed = compress8(doubles, number);
        if (live == 0xFF)
            _mm512_storeu_si512(at.front + at.kept, packed);
        else
            _mm512_mask_storeu_epi64(at.front + at.kept, static_cast<__mmask8>((1u << numbers) - 1), packed);
        at.kept += numbers;
        const __m512i set_aside =
            _mm512_or_si512(_mm512_and_si512(k, fraction), _mm512_mask_blend_epi64(sign, low_aside, high_aside));
        _mm512_storeu_si512(at.aside + at.asides, compress8(set_aside, aside));
        at.asides += ones(aside);
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
        alignas(64) std::uint64_t lane[8];
        _mm512_store_si512(lane, counts[j]);
        for (std::uint64_t c : lane) at.counted[j] += c;
    }
    to = at;
}

// The same four at a time; the last m % 4 keys one by one. Unsigned
// compares are signed ones of the keys with their top bit flipped.
template <bool kMixed>
TH_TARGET_AVX2 void take_keys_avx2_as(const std::uint64_t* in, std::size_t m, KeyIntake& to) noexcept {
    const __m256i aside_shift = _mm256_set1_epi64x(static_cast<long long>(kAsideShift ^ kTop));
    const __m256i aside_below = _mm256_set1_epi64x(static_cast<long long>(kAsideBelow ^ kTop));
    const __m256i counted_shift = _mm256_set1_epi64x(static_cast<long long>((0 - kInfinityBits) ^ kTop));
    const __m256i counted_below = _mm256_set1_epi64x(static_cast<long long>(kCountedSpan ^ kTop));
    __m256i counted_key[KeySort::kCounted], counts[KeySort::kCounted];  // a match is -1 in its lane
#pragma GCC unroll 4
    for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
        counted_key[j] = _mm256_set1_epi64x(static_cast<long long>(kCountedKeys[j]));
        counts[j] = _mm256_setzero_si256();
    }
    const __m256i top = _mm256_set1_epi64x(static_cast<long long>(kTop));
    const __m256i all = _mm256_set1_epi64x(-1);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fraction = _mm256_set1_epi64x(static_cast<long long>(kFraction));
    const __m256i low_aside = _mm256_set1_epi64x(static_cast<long long>(kLowAside));
    const __m256i high_aside = _mm256_set1_epi64x(static_cast<long long>(kHighAside));
    KeyIntake at = to;
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        // The shifted keys with their top bit flipped, in one add each.
        const int aside = lanes(_mm256_cmpgt_epi64(aside_below, _mm256_add_epi64(k, aside_shift)));
        const int near_counted = lanes(_mm256_cmpgt_epi64(counted_below, _mm256_add_epi64(k, counted_shift)));
        const __m256i negative = _mm256_cmpgt_epi64(zero, k);
        const __m256i doubles = _mm256_xor_si256(k, _mm256_or_si256(_mm256_xor_si256(negative, all), top));
        if (!kMixed && (aside | near_counted) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.front + at.kept), doubles);
            at.kept += 4;
            continue;
        }
        __m256i counted = zero;
#pragma GCC unroll 4
        for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
            const __m256i hit = _mm256_cmpeq_epi64(k, counted_key[j]);
            counts[j] = _mm256_sub_epi64(counts[j], hit);
            counted = _mm256_or_si256(counted, hit);
        }
        const int number = 0xF & ~(aside | lanes(counted));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.front + at.kept), compress4(doubles, number));
        at.kept += ones(static_cast<unsigned>(number));
        const __m256i set_aside =
            _mm256_or_si256(_mm256_and_si256(k, fraction), _mm256_blendv_epi8(low_aside, high_aside, negative));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at.aside + at.asides), compress4(set_aside, aside));
        at.asides += ones(static_cast<unsigned>(aside));
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < KeySort::kCounted; ++j) {
        alignas(32) std::uint64_t lane[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), counts[j]);
        at.counted[j] += lane[0] + lane[1] + lane[2] + lane[3];
    }
    for (; i < m; ++i) take_key(in[i], at);
    to = at;
}

}  // namespace

namespace detail {

void take_keys_avx512(const std::uint64_t* in, std::size_t m, KeyIntake& to, bool mixed) noexcept {
    (mixed ? take_keys_avx512_as<true> : take_keys_avx512_as<false>)(in, m, to);
}

void take_keys_avx2(const std::uint64_t* in, std::size_t m, KeyIntake& to, bool mixed) noexcept {
    (mixed ? take_keys_avx2_as<true> : take_keys_avx2_as<false>)(in, m, to);
}

}  // namespace detail

KeySort::KeySort(std::uint64_t* keys, std::size_t expected) noexcept
    : keys_(keys), expected_(expected) {}

void KeySort::take(std::size_t m) { take(keys_ + taken_, m); }

void KeySort::take(const std::uint64_t* block, std::size_t m) {
    if (!kernels().vectors) {  // the keys as they are
        if (keys_ + taken_ != block) std::copy(block, block + m, keys_ + taken_);
        taken_ += m;
        kept_ = taken_;
        return;
    }
    // Slices of a block, so that the room made aside grows with the keys
    // set aside rather than with the input.
    constexpr std::size_t kSlice = kInlineAside - 8;
    for (std::size_t from = 0; from < m; from += kSlice) {
        const std::size_t slice = std::min(kSlice, m - from);
        taken_ += slice;
        take_slice(block + from, slice);
    }
}

void KeySort::take_slice(const std::uint64_t* block, std::size_t m) {
    make_room_aside(m + 8);
    KeyIntake to{keys_, kept_, aside_, asides_, {}};
    std::copy(counted_, counted_ + kCounted, to.counted);
    kernels().take_keys(block, m, to, mixed_);
    // A piece is mixed when the one before set aside one key in 32 or
    // more: most of its vectors then hold one.
    const std::size_t set_aside = kept_ + m - to.kept;
    mixed_ = 32 * set_aside >= m;
    const std::size_t from = kept_;
    kept_ = to.kept;
    asides_ = to.asides;
    std::copy(to.counted, to.counted + kCounted, counted_);
    runs_.follow(reinterpret_cast<const double*>(keys_), from, kept_);
}

void KeySort::make_room_aside(std::size_t more) {
    if (asides_ + more <= aside_room_) return;
    // As many more as the keys still to come would set aside at the share
    // seen so far, and an eighth beside.
    std::size_t foretold = 0;
    if (expected_ > taken_ && taken_ != 0) {
        foretold = asides_ + static_cast<std::size_t>(static_cast<double>(asides_) / static_cast<double>(taken_) *
                                                      static_cast<double>(expected_ - taken_) * 1.125);
        foretold = std::min(foretold, expected_) + more;
    }
    const std::size_t room = std::max({2 * aside_room_, asides_ + more, foretold});
    ScratchArray<std::uint64_t> grown(room);  // from the storage, which keeps large buffers faulted in
    std::memcpy(grown.data(), aside_, asides_ * sizeof(std::uint64_t));
    grown_aside_ = std::move(grown);
    aside_ = grown_aside_.data();
    aside_room_ = room;
}

std::size_t KeySort::sort_front(Piece* out) {
    double* values = reinterpret_cast<double*>(keys_);
    auto piece = [this](std::size_t from, std::size_t count) { return Piece{keys_ + from, count, Turn::kNumber, 1}; };
    const DisjointRuns runs = runs_.disjoint(values, kept_);
    if (runs.order == DisjointRuns::kNone) {
        vector_sort(values, kept_);
        out[0] = piece(0, kept_);
        return 1;
    }
    // Equal doubles are equal bits: a descending run turned around is the
    // sorted bytes.
    if (runs.first == kFalling) std::reverse(values, values + runs.second);
    if (runs.then == kFalling) std::reverse(values + runs.second, values + kept_);
    if (runs.order != DisjointRuns::kSwapped) {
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
    if (!kernels().vectors) {
        library_sort(keys_, taken_);
        if (taken_ != 0) pieces_[piece_count_++] = Piece{keys_, taken_, Turn::kNone, 1};
        return;
    }
    Piece front[2];
    const std::size_t fronts = sort_front(front);
    // The low keys' doubles lie below 2.0, the high keys' from it on.
    double* aside = reinterpret_cast<double*>(aside_);
    vector_sort(aside, asides_);
    lows_ = static_cast<std::size_t>(std::lower_bound(aside, aside + asides_, 2.0) - aside);
    build_pieces(front, fronts);
}

// In key order: the low keys set aside; the front's negative doubles, the
// keys below the middle ones, with +inf and the quiet NaN where their
// doubles fall among them; the middle keys; the front's positive doubles;
// the high keys set aside.
void KeySort::build_pieces(const Piece* front, std::size_t fronts) noexcept {
    piece_count_ = 0;
    auto add = [this](const std::uint64_t* keys, std::size_t count, Turn turn, std::size_t repeat) {
        if (count != 0 && repeat != 0) pieces_[piece_count_++] = Piece{keys, count, turn, repeat};
    };
    add(aside_, lows_, Turn::kLow, 1);
    std::size_t p = 0, from = 0;
    for (std::size_t j = 0; j < kCounted; ++j) {
        const double at = kCountedKeys[j] < kMiddleLow ? value_of_key(kCountedKeys[j]) : 0.0;
        for (; p < fronts; ++p, from = 0) {
            const double* piece = reinterpret_cast<const double*>(front[p].keys);
            const auto split =
                static_cast<std::size_t>(std::lower_bound(piece + from, piece + front[p].count, at) - piece);
            add(front[p].keys + from, split - from, Turn::kNumber, 1);
            from = split;
            if (split < front[p].count) break;
        }
        add(&kCountedKeys[j], 1, Turn::kNone, counted_[j]);
    }
    for (; p < fronts; ++p, from = 0) add(front[p].keys + from, front[p].count - from, Turn::kNumber, 1);
    add(aside_ + lows_, asides_ - lows_, Turn::kHigh, 1);
}

void KeySort::finish() {
    sort_in_form();
    if (!kernels().vectors) return;
    // The front as one ascending piece, turned back in place; then each of
    // its pieces moves up to where the keys before it leave it, the last
    // first, so that none lands on one still to move; then the keys
    // counted and set aside fill the places between.
    if (front_split_ != 0) {
        std::rotate(keys_, keys_ + front_split_, keys_ + kept_);
        const Piece whole{keys_, kept_, Turn::kNumber, 1};
        build_pieces(&whole, 1);
    }
    doubles_to_keys(keys_, kept_);
    std::size_t at[kMaxPieces + 1] = {};
    for (std::size_t p = 0; p < piece_count_; ++p) at[p + 1] = at[p] + pieces_[p].count * pieces_[p].repeat;
    for (std::size_t p = piece_count_; p-- > 0;) {
        const Piece& piece = pieces_[p];
        if (piece.turn == Turn::kNumber && piece.keys != keys_ + at[p])
            std::memmove(keys_ + at[p], piece.keys, piece.count * sizeof(std::uint64_t));
    }
    for (std::size_t p = 0; p < piece_count_; ++p) {
        const Piece& piece = pieces_[p];
        std::uint64_t* to = keys_ + at[p];
        if (piece.turn == Turn::kLow)
            for (std::size_t i = 0; i < piece.count; ++i) to[i] = turn_low(piece.keys[i]);
        else if (piece.turn == Turn::kHigh)
            for (std::size_t i = 0; i < piece.count; ++i) to[i] = turn_high(piece.keys[i]);
        else if (piece.turn == Turn::kNone)
            std::fill_n(to, piece.repeat, piece.keys[0]);
    }
}

}  // namespace th::sort
