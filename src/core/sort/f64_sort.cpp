#include "core/sort/f64_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/sort/few_key_count.h"
#include "core/sort/kernels.h"
#include "core/sort/keys.h"
#include "core/sort/quicksort_avx512.h"
#include "core/sort/vector_sort.h"

namespace th::sort {

// A value at a time, without a branch on its kind: each is written where
// every kind would go, and only its own place moves on. The other places
// written lie in free space: the NaNs in their buffer's room, and the
// numbers' places between kept_ and upper_, which hold no value taken
// while one is still to come (without a split, at or before the value
// read). The word of signs the next zero goes into is held in a register
// and stored at every step, as in take_doubles (quicksort.h); without
// zero_bits_ the zeros go aside with the NaNs, and no sign is added.
void F64Sort::take_scalar(const double* block, std::size_t m) noexcept {
    const std::size_t bits_mode = zero_bits_;
    std::size_t zeros = zeros_;
    std::uint64_t word = open_sign_word(signs_, zeros);
    for (std::size_t i = 0; i < m; ++i) {
        const double v = block[i];
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        const std::uint64_t size = bits << 1;
        const std::size_t nan = size > kInfinitySize;
        const std::size_t infinite = size == kInfinitySize;
        const std::size_t zero = size == 0;
        const std::size_t number = 1 - (nan | zero | infinite);
        const std::size_t negative = bits >> 63;
        aside_[asides_] = v;
        asides_ += nan | (zero & (1 - bits_mode));
        nans_ += nan;
        word |= std::uint64_t{negative & zero & bits_mode} << zeros % 64;
        signs_[zeros / 64] = word;
        zeros += zero & bits_mode;
        word = zeros % 64 == 0 ? 0 : word;
        below_ += infinite & negative;
        above_ += infinite & (1 - negative);
        values_[kept_] = v;
        if (split_) {
            const std::size_t high = number & std::size_t{v > pivot_};
            values_[upper_ - 1] = v;
            upper_ -= high;
            kept_ += number & (1 - high);
        } else {
            kept_ += number;
        }
    }
    signs_[zeros / 64] = word;
    zeros_ = zeros;
}

void F64Sort::make_room_aside(std::size_t more) {
    const std::size_t words = (zeros_ + more) / 64 + 1;  // the last bit's word, stored whole
    if (zero_bits_ && words > signs_room_) {
        const std::size_t room = std::max({2 * signs_room_, words, expected_aside_ / 64 + 2});
        std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[room]);
        std::copy(signs_, signs_ + (zeros_ + 63) / 64, grown.get());  // the words holding a sign
        grown_signs_ = std::move(grown);
        signs_ = grown_signs_.get();
        signs_room_ = room;
    }
    if (asides_ + more <= aside_room_) return;
    const std::size_t need = asides_ + more;
    double* to = inline_aside_;
    std::size_t room = kInlineAside;
    std::unique_ptr<double[]> grown;
    if (need > kInlineAside) {
        room = std::max({2 * aside_room_, need, expected_aside_ + kWidestVector});
        grown.reset(new double[room]);  // left uninitialised: untouched pages cost nothing
        to = grown.get();
    }
    std::memcpy(to, aside_, asides_ * sizeof(double));
    if (grown) grown_aside_ = std::move(grown);
    aside_ = to;
    aside_room_ = room;
}

// The values aside leave the front of the values before the first number
// takes it: the NaNs to a place of their own, the zeros with them or to
// their signs. They are taken again as a block of values of the front's
// own memory, which the take of numbers whole allows; a number there would
// be kept over what was read, but there is none.
void F64Sort::leave_front(std::size_t more) {
    front_ = false;
    const std::size_t front = asides_;
    asides_ = 0;
    nans_ = 0;
    aside_ = inline_aside_;
    aside_room_ = kInlineAside;
    make_room_aside(front + more + kWidestVector);
    const std::size_t taken = kernels().vectors ? take_vectors(values_, front, TakeNumbers::kWhole) : 0;
    for (std::size_t i = taken; i < front; ++i) {
        const double v = values_[i];
        if (v != v || !zero_bits_) {
            aside_[asides_++] = v;
            nans_ += v != v;
            continue;
        }
        signs_[zeros_ / 64] = open_sign_word(signs_, zeros_) | (std::bit_cast<std::uint64_t>(v) >> 63) << zeros_ % 64;
        ++zeros_;
    }
}

void F64Sort::take(const double* block, std::size_t m, std::size_t read) {
    // Slices of a block, so that the room made aside grows with the values
    // set aside rather than with the input, and stays in the object while
    // none are.
    constexpr std::size_t kSlice = kInlineAside - kWidestVector;
    while (m > kSlice) {
        take(block, kSlice, read == kInValues ? read : read - (m - kSlice));
        block += kSlice;
        m -= kSlice;
    }
    if (front_ && kernels().vectors) {
        // Up to the first vector that holds a number, the values aside go
        // to the front of the values: at or before what was read, or, when
        // splitting, into places no value taken needs before them.
        const std::size_t taken = take_vectors(block, m, TakeNumbers::kNone);
        block += taken;
        m -= taken;
    }
    if (front_) {
        // Value by value up to the first number.
            for (; m != 0; ++block, --m) {
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(*block);
            const std::uint64_t size = bits << 1;
            if (size == kInfinitySize) {
                ++(bits >> 63 ? below_ : above_);
            } else if (size == 0 || size > kInfinitySize) {
                nans_ += size != 0;
                values_[asides_++] = *block;
            } else {
                break;
            }
        }
        if (m == 0) return;
        leave_front(m + kWidestVector);
    }
    make_room_aside(m + kWidestVector);
    const std::size_t kept_before = kept_;
    // The vector take stops short of the end (and, splitting, where fewer
    // than two vectors' room is left): the rest goes a value at a time.
    if (kernels().vectors) {
        const std::size_t taken = take_vectors(block, m, split_ ? TakeNumbers::kSplit : TakeNumbers::kWhole, read);
        block += taken;
        m -= taken;
    }
    take_scalar(block, m);
    if (run_ != kNoRun) {
        // The numbers kept from this block, with the last one before them,
        // read while in cache: a run needs no read of its own at the end.
        const std::size_t from = kept_before == 0 ? 0 : kept_before - 1;
        run_ = join_ways(run_, way_of_doubles(values_ + from, kept_ - from));
    }
}

std::size_t F64Sort::take_vectors(const double* block, std::size_t m, TakeNumbers how, std::size_t read) noexcept {
    // Taken whole, the numbers are written at kept_ or after, and the
    // block lies there or after, or apart, `read` values having come: the
    // stores stay within what was read. Taking none, the bounds only need
    // room for the take's stores.
    const std::size_t left = how == TakeNumbers::kNone ? 0 : kept_;
    const std::size_t read_end = read != kInValues ? read : static_cast<std::size_t>(block - values_) + m;
    const std::size_t right = how == TakeNumbers::kSplit   ? upper_
                              : how == TakeNumbers::kWhole ? read_end
                                                           : 2 * kWidestVector;
    Intake to{values_, left, right, aside_, asides_, nans_, below_, above_, zero_bits_ ? signs_ : nullptr, zeros_};
    // A block is mixed when the one before set aside one value in 32 or
    // more: most of its vectors then hold one.
    const bool mixed = how != TakeNumbers::kNone && mixed_;
    const std::size_t taken = kernels().take(block, m, pivot_, how, mixed, to);
    const std::size_t set_aside =
        (to.asides - asides_) + (to.zeros - zeros_) + (to.below - below_) + (to.above - above_);
    mixed_ = 32 * set_aside >= taken;
    if (how != TakeNumbers::kNone) kept_ = to.left;
    if (how == TakeNumbers::kSplit) upper_ = to.right;
    asides_ = to.asides;
    nans_ = to.nans;
    zeros_ = to.zeros;
    below_ = to.below;
    above_ = to.above;
    return taken;
}

// The numbers sorted, the rest is laid around them: the -inf first, the
// zeros between the negative numbers and the positive ones, then the +inf
// and the NaNs.
void F64Sort::finish() {
    if (front_ && asides_ != nans_ && nans_ != 0) leave_front(0);
    const std::size_t zeros = zero_bits_ && !front_ ? zeros_ : asides_ - nans_;
    if (front_) {
        // Zeros or NaNs alone beside the infinities: they move up past the
        // -inf, the NaNs past the +inf too.
        if (asides_ != 0)  // an empty lane may have no memory at all
            std::memmove(values_ + below_ + (zeros == 0 ? above_ : 0), values_, asides_ * sizeof(double));
        std::fill_n(values_, below_, -std::numeric_limits<double>::infinity());
        std::fill_n(values_ + below_ + zeros, above_, std::numeric_limits<double>::infinity());
        return;
    }
    // The numbers lie in two parts, those split below the pivot at the
    // front and those above it at the back (without a split, none), and
    // once sorted each part in two pieces, the negative numbers and the
    // positive ones. Below a positive pivot the high part has no negative
    // number, above a negative one the low part no positive number.
    //
    // A part still to be sorted first goes as far toward its place as
    // the values around it allow: the low part past the -inf, the high part
    // up to the +inf and the NaNs. Its order is the sort's to make, so only
    // the values its shift uncovers move, to the free space past its other
    // end: the shift costs the values set aside, not the part (with a sixth
    // of the input infinities, both parts moved whole after their sort).
    // A part no longer than its shift stays: it would move whole either way,
    // and where it lies its vectors keep the alignment of the values'
    // memory (the mix of every special value sorted 5 % slower on AVX2).
    const std::size_t low_size = kept_;
    std::size_t low_begin = 0;
    std::size_t high_begin = split_ ? upper_ : kept_;
    std::size_t high_end = split_ ? end_ : kept_;
    if (run_ == kNoRun) {
        const std::size_t high_size = high_end - high_begin;
        const std::size_t high_to = below_ + zeros + low_size;
        if (below_ < low_size) {
            shift_unsorted(low_begin, low_size, below_);
            low_begin = below_;
        }
        if (high_size != 0 && high_begin - high_to < high_size) {
            shift_unsorted(high_begin, high_size, high_to);
            high_begin = high_to;
            high_end = high_to + high_size;
        }
    }
    double* const low = values_ + low_begin;
    if (run_ == kFalling)
        std::reverse(low, low + low_size);  // equal numbers are equal bits
    else if (run_ == kNoRun)
        vector_sort(low, low_size);
    vector_sort(values_ + high_begin, high_end - high_begin);
    // The sorted pieces keep their order, and each moves once, to where the
    // values around it leave it. Those moving down go first from the
    // lowest, then those moving up from the highest, so that none lands on
    // one still to move.
    const std::size_t low_negative = static_cast<std::size_t>(std::lower_bound(low, low + low_size, 0.0) - low);
    const std::size_t low_positive = low_size - low_negative;
    const std::size_t high_negative = static_cast<std::size_t>(
        std::lower_bound(values_ + high_begin, values_ + high_end, 0.0) - (values_ + high_begin));
    const std::size_t high_positive = high_end - high_begin - high_negative;
    const std::size_t high_negative_to = below_ + low_negative;
    double* const to_zeros = values_ + high_negative_to + high_negative;
    const std::size_t low_positive_to = high_negative_to + high_negative + zeros;
    const std::size_t high_positive_to = low_positive_to + low_positive;
    auto move = [this](std::size_t from, std::size_t count, std::size_t to) {
        if (from != to && count != 0) std::memmove(values_ + to, values_ + from, count * sizeof(double));
    };
    move(high_begin, high_negative, high_negative_to);
    move(high_begin + high_negative, high_positive, high_positive_to);
    move(low_begin + low_negative, low_positive, low_positive_to);
    move(low_begin, low_negative, below_);
    // The infinities are the result's last write there: filled as a key
    // of the count is, streamed when long, they cost no read of their
    // lines first (a sixth of the input infinite at 10^6 values: 0.82 of
    // numpy's time against 0.86 by ordinary stores, the special values' mix
    // 1.04 against 1.07).
    fill_key(values_, below_, -std::numeric_limits<double>::infinity());
    double* const end = values_ + high_positive_to + high_positive;
    fill_key(end, above_, std::numeric_limits<double>::infinity());
    double* to_nans = end + above_;
    if (!zero_bits_) {
        place_aside(to_zeros, to_nans);
        return;
    }
    if (asides_ != 0) std::memcpy(to_nans, aside_, asides_ * sizeof(double));
    kernels().write_zeros(signs_, zeros, to_zeros);
}

// The unsorted numbers values[from, from + count) to [to, to + count), in
// any order, for a shift shorter than count: the values it uncovers move
// alone across the part, to where it ends (to above from) or begins (to
// below from). What they move onto beyond the part holds no value.
void F64Sort::shift_unsorted(std::size_t from, std::size_t count, std::size_t to) noexcept {
    if (to > from)
        std::memcpy(values_ + from + count, values_ + from, (to - from) * sizeof(double));
    else if (to < from)
        std::memcpy(values_ + to, values_ + from + count - (from - to), (from - to) * sizeof(double));
}

// The zeros and the NaNs aside, in input order, to their places.
void F64Sort::place_aside(double* to_zeros, double* to_nans) const noexcept {
    const std::size_t zeros = asides_ - nans_;
    if (zeros == 0 || nans_ == 0) {
        std::memcpy(zeros == 0 ? to_nans : to_zeros, aside_, asides_ * sizeof(double));
        return;
    }
    // Both kinds: each value to its place, chosen without a branch.
    kernels().place_aside(aside_, asides_, to_zeros, to_nans);
}

namespace detail {

void place_aside_scalar(const double* aside, std::size_t n, double* zeros, double* nans) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = aside[i];
        const bool nan = std::isnan(v);
        double* to = nan ? nans : zeros;
        *to = v;
        nans += nan;
        zeros += !nan;
    }
}

void write_zeros_scalar(const std::uint64_t* signs, std::size_t n, double* out) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::bit_cast<double>((signs[i / 64] >> i % 64 & 1) << 63);
}

}  // namespace detail

void sort_f64(double* values, std::size_t n) {
    F64Sort sort(values);
    sort.take(values, n);
    sort.finish();
}

}  // namespace th::sort
