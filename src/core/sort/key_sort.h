// KeySort: the sort of 64-bit keys fed a block at a time, the vector sort
// of keys (vector_sort.h) and of unique's bit patterns. Keys that compare
// equal are the same bits, so the result is one fixed sequence whichever
// form, sort or pivots produce it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sort/runs.h"
#include "core/storage.h"

namespace th::sort {

namespace detail {

// How the keys of a piece of KeySort's turn back: from doubles, from the
// doubles of the low or the high keys set aside, or not at all.
enum class TurnBack : std::uint8_t { kNumber, kLow, kHigh, kNone };

}  // namespace detail

// The keys fed a block at a time into their place. On AVX2 the
// keys sort as the doubles they map to (quicksort_avx2.h), turned as each
// block is taken, while it is in cache. The few keys that map to no finite
// double other than zero are set aside as they come: those of +0.0 and the
// positive subnormals, below every other key, and those of -inf and the
// negative NaNs, above every other, sort apart as doubles of [1, 4),
// however many they are (two sorts of disjoint key ranges cost less than
// one of both); the two keys in the middle, of -0.0 and of the largest
// NaN, are counted, and so are those of +inf and of the quiet NaN, often
// repeated. A run of the taken keys is found as they come too: one
// ascending or descending, or two whose ranges do not meet (an input
// presorted by value is two such runs of bit patterns), needs no sort.
// Without AVX2 the keys sort as they are.
class KeySort {
public:
    // `expected`: how many keys will be taken, when known, so that the
    // room set aside grows at once to what the share of them seen so far
    // foretells.
    explicit KeySort(std::uint64_t* keys, std::size_t expected = 0) noexcept;
    KeySort(const KeySort&) = delete;
    KeySort& operator=(const KeySort&) = delete;
    // Takes keys[taken, taken + m), written there since the last call.
    void take(std::size_t m);
    // Takes block[0, m) as if written at keys[taken, taken + m): a copy
    // into the keys on the way in. The block lies apart from the keys.
    void take(const std::uint64_t* block, std::size_t m);
    // Sorts keys[0, taken).
    void finish();
    // Sorts keys[0, taken) in the form they were taken in; returns how many
    // distinct keys they hold. write_distinct then writes each of them
    // once, ascending, to out[0, count): the keys turn back as they are
    // written, so that only the distinct ones pay for it.
    std::size_t sort_distinct();
    void write_distinct(std::uint64_t* out) const noexcept;

    // The keys counted rather than sorted: +inf's, the quiet NaN's, and the
    // two in the middle.
    static constexpr std::size_t kCounted = 4;

private:
    using Turn = detail::TurnBack;
    // Sorted keys, ascending, all in one form; a key counted is one key
    // repeated.
    struct Piece {
        const std::uint64_t* keys;
        std::size_t count;
        Turn turn;
        std::size_t repeat;
    };
    // The low and high keys aside, the counted ones, and the front's two
    // runs cut at each counted key.
    static constexpr std::size_t kMaxPieces = 2 + kCounted + 2 * (kCounted + 1);
    static constexpr std::size_t kInlineAside = 1024 + 8;

    void take_slice(const std::uint64_t* block, std::size_t m);
    void make_room_aside(std::size_t more);
    // Sorts the keys in their form, into pieces_ in key order.
    void sort_in_form();
    // Lays the sorted keys out as pieces_ in key order, the front in
    // `fronts` ascending pieces.
    void build_pieces(const Piece* front, std::size_t fronts) noexcept;
    // Sorts the doubles kept at the front into one or two ascending pieces
    // in key order; returns how many.
    std::size_t sort_front(Piece* out);

    std::uint64_t* keys_;
    std::size_t expected_;
    std::size_t taken_ = 0;
    std::size_t kept_ = 0;   // doubles at keys_[0, kept_)
    bool mixed_ = false;     // the last piece taken set aside many keys
    TwoRuns runs_;  // of the doubles kept
    std::size_t front_split_ = 0;  // sorted, the front is [front_split_, kept_) then [0, front_split_); 0: in place
    std::uint64_t inline_aside_[kInlineAside];
    ScratchArray<std::uint64_t> grown_aside_{0};
    std::uint64_t* aside_ = inline_aside_;
    std::size_t aside_room_ = kInlineAside;
    std::size_t asides_ = 0;
    std::size_t lows_ = 0;  // sorted, the low keys lead the keys aside
    std::size_t counted_[kCounted] = {};
    Piece pieces_[kMaxPieces];
    std::size_t piece_count_ = 0;
    std::size_t distinct_ = 0;
};

}  // namespace th::sort
