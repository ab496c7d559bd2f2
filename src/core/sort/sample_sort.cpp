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
    keys_.insert(keys_.end(), always.begin(), always.end());
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    count_ = keys_.size();

    const std::size_t buckets = std::size_t{1} << bucket_bits(n);
    lowest_ = count_ == 0 ? 0 : keys_.front();
    const std::uint64_t span = count_ == 0 ? 0 : keys_.back() - lowest_;
    shift_ = static_cast<unsigned>(std::max<int>(0, std::bit_width(span) - std::bit_width(buckets - 1)));
    below_.assign(buckets + 1, 0);
    for (std::size_t j = 0; j < count_; ++j)
        ++below_[std::min<std::uint64_t>((keys_[j] - lowest_) >> shift_, buckets - 1) + 1];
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
    std::uint64_t state = base ^ n;
    return next_draw(state);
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

void F64Sort::keep(double v) noexcept {
    if (!split_ || v <= pivot_)
        values_[kept_++] = v;
    else
        values_[--upper_] = v;
}

void F64Sort::take_one(double v) {
    if (v == 0.0)
        zeros_.push_back(v);
    else if (std::isnan(v))
        nans_.push_back(v);
    else if (std::isinf(v))
        ++(v < 0 ? below_ : above_);
    else
        keep(v);
}

void F64Sort::take(const double* block, std::size_t m) {
    if (split_) {
        // The vector split stops at a vector that holds a value to set
        // aside, which goes one value at a time with the rest of its
        // vector, and near the end, where fewer than two vectors' room is
        // left.
        constexpr std::size_t kWidest = 8;
        for (std::size_t i = 0; i < m;) {
            i += cpu::kHasAvx512 ? split_avx512(block + i, m - i, pivot_, values_, kept_, upper_)
                                 : split_avx2(block + i, m - i, pivot_, values_, kept_, upper_);
            for (const std::size_t stop = std::min(m, i + kWidest); i < stop; ++i) take_one(block[i]);
        }
        return;
    }
    // Blocks without a value to set aside, nearly all of them, are copied
    // as they are.
    constexpr std::size_t kBlock = 256;
    for (std::size_t from = 0; from < m; from += kBlock) {
        const std::size_t count = std::min(m - from, kBlock);
        const double* in = block + from;
        std::uint64_t aside = 0;
        for (std::size_t i = 0; i < count; ++i) aside += not_finite_or_zero(std::bit_cast<std::uint64_t>(in[i]));
        if (aside == 0) {
            std::memmove(values_ + kept_, in, count * sizeof(double));
            kept_ += count;
        } else {
            for (std::size_t i = 0; i < count; ++i) take_one(in[i]);
        }
    }
}

void F64Sort::finish() {
    vector_sort(values_, kept_);
    if (split_) {
        // The numbers above the pivot, sorted, close the gap that the
        // values set aside left between them and the others.
        vector_sort(values_ + upper_, end_ - upper_);
        if (upper_ != kept_) std::copy(values_ + upper_, values_ + end_, values_ + kept_);
        kept_ += end_ - upper_;
    }
    // The numbers are sorted and none is zero: the positive ones move up to
    // make room for the -inf below all and the zeros between them and the
    // negative ones, and the negative ones for the -inf.
    const std::size_t zeros = zeros_.size();
    double* positive = std::lower_bound(values_, values_ + kept_, 0.0);
    double* end = values_ + kept_;
    if (below_ + zeros != 0) std::copy_backward(positive, end, end + below_ + zeros);
    if (below_ != 0) std::copy_backward(values_, positive, positive + below_);
    std::fill_n(values_, below_, -std::numeric_limits<double>::infinity());
    std::copy(zeros_.begin(), zeros_.end(), positive + below_);
    end += below_ + zeros;
    std::fill_n(end, above_, std::numeric_limits<double>::infinity());
    std::copy(nans_.begin(), nans_.end(), end + above_);
}

void sort_f64(double* values, std::size_t n) {
    F64Sort sort(values);
    sort.take(values, n);
    sort.finish();
}

}  // namespace th::sort
