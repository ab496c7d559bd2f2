// The sort of doubles by the f64 ordering on one thread, stable: in place
// for small arrays and the lanes along an axis (sort_f64), as the input
// loads for the one-thread route (F64Sort, serial_sort.h), and for each
// range of a pool of a few threads. The numbers go to the vector sort; the
// zeros, infinities and NaNs, whose order needs no compare, are set aside
// as they come and laid back around the sorted numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/sort/kernels.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/runs.h"

namespace th::sort {

// The values in place by the f64 ordering, stable: equivalent values keep
// their input order and their bits. Only the zeros and the NaNs differ in
// their bits under one key; the vector sort takes the finite numbers
// other than zero, and the rest are laid back around its result, the
// zeros and the NaNs in input order.
void sort_f64(double* values, std::size_t n);

// sort_f64 fed a block at a time: the values go into `values` on their
// way in, so the sort itself makes one pass over the memory before the
// vector sort and one after it only when zeros or infinities must move in.
// The zeros and the NaNs wait in a buffer of their own, in input order
// (in large sorts the zeros keep their signs alone, a bit each), and the
// infinities are counted; on AVX2 and AVX-512 a vector at a time whatever
// their number (take_avx2 in quicksort_avx2.h).
//
// Given the count of values to come and a pivot (on AVX2 only), the sort
// splits the numbers around the pivot as they come in: those not above it
// from the front of `values`, the others from the back. That split is the
// vector sort's first pass over the memory, made in the same pass as the
// copy.
class F64Sort {
public:
    explicit F64Sort(double* values) noexcept : values_(values), run_(kernels().vectors ? kLevel : kNoRun), aside_(values) {}
    F64Sort(double* values, std::size_t n, double pivot) noexcept
        : values_(values), split_(true), pivot_(pivot), upper_(n), end_(n), run_(kNoRun), aside_(values) {}
    F64Sort(const F64Sort&) = delete;
    F64Sort& operator=(const F64Sort&) = delete;
    // Appends block[0, m). Unless the sort splits, block must be the
    // values' own memory from the next position to fill on (kept() or
    // after), or memory apart from them given `read`, how many values have
    // come so far with this block's; when it splits, memory apart from them.
    void take(const double* block, std::size_t m, std::size_t read = kInValues);
    static constexpr std::size_t kInValues = ~std::size_t{0};
    // Where the next value kept will go: values_ + kept() onwards is free.
    std::size_t kept() const noexcept { return front_ ? asides_ : kept_; }
    // Sorts what was taken into values[0, taken).
    void finish();
    // Room for `count` values set aside, made at once when the first
    // number comes: a buffer grown as they come would copy what it holds at
    // every step. From kZeroBitsMin on, the zeros keep their signs alone.
    void expect_aside(std::size_t count) noexcept {
        expected_aside_ = count;
        zero_bits_ = count >= kZeroBitsMin;
    }

private:
    std::size_t take_vectors(const double* block, std::size_t m, TakeNumbers how,
                             std::size_t read = kInValues) noexcept;
    void take_scalar(const double* block, std::size_t m) noexcept;
    // Room for `more` values more set aside: NaNs aside, zeros' signs.
    void make_room_aside(std::size_t more);
    void leave_front(std::size_t more);
    void place_aside(double* to_zeros, double* to_nans) const noexcept;
    void shift_unsorted(std::size_t from, std::size_t count, std::size_t to) noexcept;

    double* values_;
    bool split_ = false;
    double pivot_ = 0;
    std::size_t upper_ = 0;  // splitting: the numbers above the pivot are values_[upper_, end_)
    std::size_t end_ = 0;
    std::size_t kept_ = 0;  // finite numbers other than zero (splitting: not above the pivot), at the front
    // The zeros and the NaNs, in input order. Until the first number comes
    // they lie at the front of the values themselves, where an input of
    // zeros, infinities and NaNs alone then needs no other memory; then in
    // the object itself until they outgrow it (most sorts have none), then
    // in a buffer that grows. With zero_bits_, the zeros leave for their
    // signs there, a bit each in input order (Intake): the bits cost more
    // than the values' copy at 10^5 values (a tenth of the sort) and about
    // as much up to 4 * 10^6, where a buffer of the zeros stops being
    // reused memory and takes fresh pages; past that they save most of the
    // memory (zeros among normals: 26 ms against 37 for the values' copy at
    // 5 * 10^6, 50 against 68 at 10^7; the special values' mix 45 against
    // 53 at 10^7).
    static constexpr std::size_t kZeroBitsMin = std::size_t{1} << 22;
    bool front_ = true;
    bool zero_bits_ = false;
    bool mixed_ = false;  // the last block taken held many values to set aside
    // Without a split, on AVX2, the way of the numbers kept so far (runs.h;
    // kNoRun stops the search, and is the way when splitting).
    int run_;
    static constexpr std::size_t kWidestVector = 8;  // the vector take writes this far past its last value
    static constexpr std::size_t kInlineAside = 256 + kWidestVector;
    double inline_aside_[kInlineAside];
    std::unique_ptr<double[]> grown_aside_;
    double* aside_;
    std::size_t aside_room_ = std::numeric_limits<std::size_t>::max();
    std::size_t expected_aside_ = 0;
    std::size_t asides_ = 0;
    std::size_t nans_ = 0;   // NaNs among the values aside
    static constexpr std::size_t kInlineSigns = 8;  // words of 64 signs
    std::uint64_t inline_signs_[kInlineSigns];
    std::unique_ptr<std::uint64_t[]> grown_signs_;
    std::uint64_t* signs_ = inline_signs_;
    std::size_t signs_room_ = kInlineSigns;
    std::size_t zeros_ = 0;  // zeros taken since the front was left
    std::size_t below_ = 0;  // -inf taken
    std::size_t above_ = 0;  // +inf taken
};

}  // namespace th::sort
