#include "core/sort/sample_sort.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "core/cpu_features.h"
#include "core/sort/quicksort_avx2.h"
#include "core/sort/quicksort_avx512.h"

namespace th::sort {
namespace detail {
namespace {

// Key ranges of about this many elements: a range stays in one core's
// cache while it is sorted.
constexpr std::size_t kRangeTarget = std::size_t{1} << 14;
// Sampled splitters at most: with the four forced ones of a double sort
// 127 keys, whose 255 ranges an element's byte names; the ranges grow past
// their target from about 2 * 10^6 elements on.
constexpr std::size_t kMaxSplitters = 123;
static_assert(2 * (kMaxSplitters + 4) + 1 <= 256 && kMaxSplitters + 4 <= KeyTable::kMaxKeys);
// Sampled keys per splitter: enough that ranges come out near their target
// size whatever the distribution of the keys.
constexpr std::size_t kOversample = 8;
// Scatter chunks: about this many per input, within these lengths.
constexpr std::size_t kChunksWanted = 64;
constexpr std::size_t kMinChunk = std::size_t{1} << 12;
constexpr std::size_t kMaxChunk = std::size_t{1} << 16;

std::size_t splitters_wanted(std::size_t n) noexcept {
    return std::clamp<std::size_t>(n / kRangeTarget, 1, kMaxSplitters);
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

}  // namespace

// A key's bucket gives the splitters below it and those inside it; the
// splitters above the bucket, and the pads past the last, are above the
// key, so comparing with a whole window counts only those inside. Keys
// below the lowest splitter take the first bucket, keys past the table's
// end the last one, which holds every splitter from its start on.
void Splitters::ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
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
        !table_.holds(keys[m - 1]) || !table_.indices(keys, m, out))
        return false;
    for (std::size_t i = 0; i < m; ++i) out[i] = 2 * out[i] + 1;
    return true;
}

std::size_t Splitters::sample_size(std::size_t n) noexcept { return (splitters_wanted(n) + 1) * kOversample; }

Splitters::Splitters(std::size_t n, std::vector<std::uint64_t> sample, std::span<const std::uint64_t> always) {
    std::sort(sample.begin(), sample.end());
    for (std::size_t j = kOversample; j < sample.size(); j += kOversample) keys_.push_back(sample[j - 1]);
    // The buckets span the sampled splitters alone: the forced ones lie at
    // the ends of the key space, and a span to them would leave keys that
    // crowd together, as subnormals do, all in one bucket.
    const bool sampled = !keys_.empty();
    const std::uint64_t first = sampled ? keys_.front() : 0;
    const std::uint64_t last = sampled ? keys_.back() : 0;
    keys_.insert(keys_.end(), always.begin(), always.end());
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    count_ = keys_.size();

    const std::size_t buckets = std::size_t{1} << bucket_bits(n);
    lowest_ = sampled ? first : count_ == 0 ? 0 : keys_.front();
    const std::uint64_t span = sampled ? last - first : count_ == 0 ? 0 : keys_.back() - lowest_;
    shift_ = static_cast<unsigned>(std::max<int>(0, std::bit_width(span) - std::bit_width(buckets - 1)));
    below_.assign(buckets + 1, 0);
    // Splitters below the lowest fall in the first bucket, as their keys
    // do in ranges_of.
    for (std::size_t j = 0; j < count_; ++j) {
        const std::uint64_t from = keys_[j] > lowest_ ? keys_[j] - lowest_ : 0;
        ++below_[std::min<std::uint64_t>(from >> shift_, buckets - 1) + 1];
    }
    for (std::size_t b = 1; b <= buckets; ++b) below_[b] = static_cast<std::uint8_t>(below_[b] + below_[b - 1]);

    placed_ = count_ != 0 && table_.place({keys_.data(), count_});
    // Pads: no pad is below any key, so the search counts real splitters
    // only and never runs past the end, and the last window reads pads.
    keys_.resize(std::max(std::bit_ceil(count_ + 1), count_ + kWindow), ~std::uint64_t{0});
}

std::uint64_t sample_seed(std::size_t n) noexcept {
    static const std::uint64_t base = []() noexcept -> std::uint64_t {
        try {
            std::random_device device;
            return std::uint64_t{device()} << 32 | device();
        } catch (...) {  // no entropy source: the clock still differs from run to run
            return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }();
    return PivotRandom(base ^ n).next();
}

bool one_range(const std::uint8_t* range, std::size_t m) noexcept {
    // Eight bytes at a time against the first byte repeated.
    const std::uint64_t first = range[0] * 0x0101010101010101ull;
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= m; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, range + i, 8);
        differ |= word ^ first;
    }
    for (; i < m; ++i) differ |= std::uint64_t{range[i]} ^ range[0];
    return differ == 0;
}

bool keys_rise(const std::uint64_t* keys, std::size_t m) noexcept {
    bool falls = false;
    for (std::size_t i = 1; i < m; ++i) falls |= keys[i] < keys[i - 1];
    return !falls;
}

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

SampleShape shape_of(std::vector<std::uint64_t> keys) {
    SampleShape shape;
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t key : keys) {
        const bool awkward = not_finite_or_zero(std::bit_cast<std::uint64_t>(value_of_key(key))) != 0;
        shape.awkward += awkward;
        if (!awkward) numbers.push_back(key);
    }
    // Repeats among the numbers alone: the zeros or NaNs of an input repeat
    // their keys too, and the sample sort gives them ranges of their own.
    std::sort(numbers.begin(), numbers.end());
    const std::size_t drawn = numbers.size();
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    shape.repeated = numbers.size() < drawn - drawn / 8;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() <= kFewKeys) shape.few = std::move(keys);
    return shape;
}

bool pool_pays(std::size_t n, const SampleShape& shape, const PoolSizes& sizes) noexcept {
    const std::size_t threads = pool::thread_count();
    if (threads < 2) return false;
    if (4 * shape.awkward >= kShapeSample)
        return n * threads * kShapeSample >= sizes.awkward_work * shape.awkward;
    if (threads <= kFewThreads) return true;
    return n >= (shape.repeated ? sizes.repeated_sample_sort_min : sizes.sample_sort_min);
}

FewKeys few_keys_of(const std::vector<std::uint64_t>& distinct) noexcept {
    FewKeys keys;
    keys.count = distinct.size();
    keys.nan_last = distinct.back() == nan_last_key(std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < keys.count; ++j)
        keys.values[j] = keys.nan_last && j + 1 == keys.count ? std::numeric_limits<double>::quiet_NaN()
                                                               : value_of_key(distinct[j]);
    return keys;
}

namespace {
// A block that holds a key missing is counted again in pieces this long.
constexpr std::size_t kMissPiece = 64;
}  // namespace

FewKeyCount::FewKeyCount(const std::vector<std::uint64_t>& distinct) : seen_(distinct) { know(); }

void FewKeyCount::know() {
    std::vector<std::uint64_t> sorted = seen_;
    std::sort(sorted.begin(), sorted.end());
    known_ = few_keys_of(sorted);
    for (std::size_t j = 0; j < sorted.size(); ++j)
        slot_[j] = static_cast<std::size_t>(std::find(seen_.begin(), seen_.end(), sorted[j]) - seen_.begin());
}

bool FewKeyCount::add(const double* block, std::size_t m) {
    if (add_known(block, m)) return true;
    for (std::size_t i = 0; i < m; i += kMissPiece) {
        const std::size_t piece = std::min(m - i, kMissPiece);
        if (!add_known(block + i, piece) && !add_one_by_one(block + i, piece)) return false;
    }
    return true;
}

bool FewKeyCount::add_known(const double* values, std::size_t m) noexcept {
    std::size_t counts[kFewKeys] = {};
    if (!count_few_keys(values, m, known_, counts)) return false;
    for (std::size_t j = 0; j < known_.count; ++j) tally_[slot_[j]] += counts[j];
    return true;
}

bool FewKeyCount::add_one_by_one(const double* values, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t key = nan_last_key(values[i]);
        const std::size_t j = static_cast<std::size_t>(std::find(seen_.begin(), seen_.end(), key) - seen_.begin());
        if (j == seen_.size()) {
            if (seen_.size() == kFewKeys) return false;
            seen_.push_back(key);
            know();
        }
        ++tally_[j];
    }
    return true;
}

std::size_t oversized_range(std::size_t n) noexcept { return std::max(n / 8, 4 * kRangeTarget); }

std::size_t scatter_chunk(std::size_t n) noexcept {
    return std::clamp(std::bit_ceil(n / kChunksWanted), kMinChunk, kMaxChunk);
}

std::vector<std::size_t> scatter_offsets(std::vector<std::size_t>& counts, std::size_t chunks, std::size_t ranges) {
    std::vector<std::size_t> bounds(ranges + 1);
    std::size_t total = 0;
    for (std::size_t r = 0; r < ranges; ++r) {
        bounds[r] = total;
        for (std::size_t c = 0; c < chunks; ++c) total += std::exchange(counts[c * ranges + r], total);
    }
    bounds[ranges] = total;
    return bounds;
}

}  // namespace detail

// A value at a time, without a branch on its kind: each is written where
// every kind would go, and only its own place moves on. The other places
// written lie in free space: the values aside in their buffer's room, and
// the numbers' places between kept_ and upper_, which hold no value taken
// while one is still to come (without a split, at or before the value read).
void F64Sort::take_scalar(const double* block, std::size_t m) noexcept {
    constexpr std::uint64_t kInfinity = std::uint64_t{0x7FF} << 53;  // the infinities' bits without the sign
    for (std::size_t i = 0; i < m; ++i) {
        const double v = block[i];
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        const std::uint64_t size = bits << 1;
        const std::size_t nan = size > kInfinity;
        const std::size_t infinite = size == kInfinity;
        const std::size_t aside = nan | std::size_t{size == 0};
        const std::size_t number = 1 - (aside | infinite);
        const std::size_t negative = bits >> 63;
        aside_[asides_] = v;
        asides_ += aside;
        nans_ += nan;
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
}

void F64Sort::make_room_aside(std::size_t more) {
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

// The values aside move from the front of the values to a place of their
// own, before the first number takes the front.
void F64Sort::leave_front(std::size_t more) {
    front_ = false;
    aside_room_ = 0;
    make_room_aside(more);
}

void F64Sort::take(const double* block, std::size_t m) {
    // Pieces of a block, so that the room made aside grows with the values
    // set aside rather than with the input, and stays in the object while
    // none are.
    constexpr std::size_t kPiece = kInlineAside - kWidestVector;
    while (m > kPiece) {
        take(block, kPiece);
        block += kPiece;
        m -= kPiece;
    }
    if (front_ && cpu::kHasAvx2) {
        // Up to the first vector that holds a number, the values aside go
        // to the front of the values: at or before what was read, or, when
        // splitting, into places no value taken needs before them.
        const std::size_t taken = take_vectors(block, m, TakeNumbers::kNone);
        block += taken;
        m -= taken;
    }
    if (front_) {
        // Value by value up to the first number.
        constexpr std::uint64_t kInfinity = std::uint64_t{0x7FF} << 53;  // the infinities' bits without the sign
        for (; m != 0; ++block, --m) {
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(*block);
            const std::uint64_t size = bits << 1;
            if (size == kInfinity) {
                ++(bits >> 63 ? below_ : above_);
            } else if (size == 0 || size > kInfinity) {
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
    if (cpu::kHasAvx2) {
        const std::size_t taken = take_vectors(block, m, split_ ? TakeNumbers::kSplit : TakeNumbers::kWhole);
        block += taken;
        m -= taken;
    }
    take_scalar(block, m);
    if (run_ != 0) {
        // The numbers kept from this block, with the last one before them,
        // read while in cache: a run needs no read of its own at the end.
        const std::size_t from = kept_before == 0 ? 0 : kept_before - 1;
        const int run = cpu::kHasAvx512 ? run_avx512(values_ + from, kept_ - from) : run_avx2(values_ + from, kept_ - from);
        run_ = run == 2 ? run_ : run == run_ || run_ == 2 ? run : 0;
    }
}

std::size_t F64Sort::take_vectors(const double* block, std::size_t m, TakeNumbers how) noexcept {
    // Taken whole, the numbers are written at kept_ or after, and the
    // block lies there or after: the stores stay within what was read.
    // Taking none, the bounds only need room for the take's stores.
    const std::size_t left = how == TakeNumbers::kNone ? 0 : kept_;
    const std::size_t right = how == TakeNumbers::kSplit   ? upper_
                              : how == TakeNumbers::kWhole ? static_cast<std::size_t>(block - values_) + m
                                                           : 2 * kWidestVector;
    Intake to{values_, left, right, aside_, asides_, nans_, below_, above_};
    // A block is mixed when the one before set aside one value in 32 or
    // more: most of its vectors then hold one.
    const bool mixed = how != TakeNumbers::kNone && mixed_;
    const std::size_t taken = cpu::kHasAvx512 ? take_avx512(block, m, pivot_, how, mixed, to)
                                              : take_avx2(block, m, pivot_, how, mixed, to);
    const std::size_t set_aside = (to.asides - asides_) + (to.below - below_) + (to.above - above_);
    mixed_ = 32 * set_aside >= taken;
    if (how != TakeNumbers::kNone) kept_ = to.left;
    if (how == TakeNumbers::kSplit) upper_ = to.right;
    asides_ = to.asides;
    nans_ = to.nans;
    below_ = to.below;
    above_ = to.above;
    return taken;
}

// The numbers sorted, the rest is laid around them: the -inf first, the
// zeros between the negative numbers and the positive ones, then the +inf
// and the NaNs.
void F64Sort::finish() {
    const std::size_t zeros = asides_ - nans_;
    if (front_ && zeros != 0 && nans_ != 0) leave_front(0);
    if (front_) {
        // Zeros or NaNs alone beside the infinities: they move up past the
        // -inf, the NaNs past the +inf too.
        if (asides_ != 0)  // an empty lane may have no memory at all
            std::memmove(values_ + below_ + (zeros == 0 ? above_ : 0), values_, asides_ * sizeof(double));
        std::fill_n(values_, below_, -std::numeric_limits<double>::infinity());
        std::fill_n(values_ + below_ + zeros, above_, std::numeric_limits<double>::infinity());
        return;
    }
    // The numbers lie in two sorted parts, those split below the pivot at
    // the front and those above it at the back (without a split, none), and
    // each part in two pieces, the negative numbers and the positive ones.
    // Below a positive pivot the high part has no negative number, above a
    // negative one the low part no positive number: the pieces keep their
    // order, and each moves once, to where the values around it leave it.
    // Those moving down go first from the lowest, then those moving up
    // from the highest, so that none lands on one still to move.
    const std::size_t high_begin = split_ ? upper_ : kept_;
    const std::size_t high_end = split_ ? end_ : kept_;
    if (run_ == -1)
        std::reverse(values_, values_ + kept_);  // equal numbers are equal bits
    else if (run_ == 0)
        vector_sort(values_, kept_);
    vector_sort(values_ + high_begin, high_end - high_begin);
    const std::size_t low_negative = static_cast<std::size_t>(std::lower_bound(values_, values_ + kept_, 0.0) - values_);
    const std::size_t low_positive = kept_ - low_negative;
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
    move(low_negative, low_positive, low_positive_to);
    move(0, low_negative, below_);
    std::fill_n(values_, below_, -std::numeric_limits<double>::infinity());
    double* const end = values_ + high_positive_to + high_positive;
    std::fill_n(end, above_, std::numeric_limits<double>::infinity());
    double* to_nans = end + above_;
    const double* aside = aside_;
    if (zeros == 0 || nans_ == 0) {
        std::memcpy(zeros == 0 ? to_nans : to_zeros, aside, asides_ * sizeof(double));
        return;
    }
    // Both kinds: each value to its place, chosen without a branch.
    if (cpu::kHasAvx512) {
        place_aside_avx512(aside, asides_, to_zeros, to_nans);
    } else if (cpu::kHasAvx2) {
        place_aside_avx2(aside, asides_, to_zeros, to_nans);
    } else {
        double* next_zero = to_zeros;
        for (std::size_t i = 0; i < asides_; ++i) {
            const double v = aside[i];
            const bool nan = std::isnan(v);
            double* to = nan ? to_nans : next_zero;
            *to = v;
            to_nans += nan;
            next_zero += !nan;
        }
    }
}

void sort_f64(double* values, std::size_t n) {
    F64Sort sort(values);
    sort.take(values, n);
    sort.finish();
}

}  // namespace th::sort
