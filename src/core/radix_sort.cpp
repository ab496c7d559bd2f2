#include "core/radix_sort.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/cpu_features.h"

namespace th::radix {
namespace detail {
namespace {

// Key ranges of about this many elements: a range stays in one core's
// cache while it is sorted.
constexpr std::size_t kRangeTarget = std::size_t{1} << 14;
// Sampled splitters at most: with the four forced ones of a double sort
// 127 keys, whose 255 ranges an element's byte names; the ranges grow past
// their target from about 2 * 10^6 elements on.
constexpr std::size_t kMaxSplitters = 123;
static_assert(2 * (kMaxSplitters + 4) + 1 <= 256);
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

// One level of the searches below for four keys at a time, their
// splitters gathered; returns how many keys it took (a multiple of four).
// The keys are unsigned and the compare signed: both sides flip their top
// bit.
TH_TARGET_AVX2 std::size_t search_level_avx2(const std::uint64_t* below, std::size_t step, const std::uint64_t* keys,
                                             std::size_t m, std::uint64_t* at) noexcept {
    const __m256i top = _mm256_set1_epi64x(std::int64_t{1} << 63);
    const __m256i forward = _mm256_set1_epi64x(static_cast<std::int64_t>(step));
    const auto* base = reinterpret_cast<const long long*>(below);
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
        const __m256i splitter = _mm256_xor_si256(_mm256_i64gather_epi64(base, index, 8), top);
        const __m256i key = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)), top);
        const __m256i past = _mm256_and_si256(_mm256_cmpgt_epi64(key, splitter), forward);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i), _mm256_add_epi64(index, past));
    }
    return i;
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

// The searches of a block advance level by level together: each level's
// loads are independent of one another, so they overlap instead of each
// search waiting on its own previous load. The splitters have a
// power-of-two length, padded with keys that no key is above.
void Splitters::search(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    for (std::size_t i = 0; i < m; ++i) out[i] = 0;
    for (std::size_t step = std::bit_ceil(count_ + 1) / 2; step > 0; step /= 2) {
        std::size_t i = cpu::kHasAvx2 ? search_level_avx2(keys_.data() + step - 1, step, keys, m, out) : 0;
        for (; i < m; ++i) out[i] += step & -std::uint64_t{keys_[out[i] + step - 1] < keys[i]};
    }
}

// A key's bucket gives the splitters below it and those inside it; the
// splitters above the bucket, and the pads past the last, are above the
// key, so comparing with a whole window counts only those inside. Keys
// below the lowest splitter take the first bucket, keys past the table's
// end the last one, which holds every splitter from its start on.
void Splitters::ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    std::uint64_t crowded[kSearchBlock];
    std::uint16_t crowded_at[kSearchBlock];
    std::size_t crowd = 0;
    const std::uint64_t last = below_.size() - 2;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t key = keys[i];
        const std::uint64_t from = key > lowest_ ? key - lowest_ : 0;
        const std::uint64_t b = std::min(from >> shift_, last);
        const std::size_t first = below_[b];
        const std::uint64_t* window = keys_.data() + first;
        std::uint64_t r = first;
        for (std::size_t j = 0; j < kWindow; ++j) r += window[j] < key;
        out[i] = r;
        // Every key is written down; only a crowded bucket's is kept.
        crowded[crowd] = key;
        crowded_at[crowd] = static_cast<std::uint16_t>(i);
        crowd += std::size_t{below_[b + 1] - first > kWindow};
    }
    if (crowd != 0) {
        std::uint64_t found[kSearchBlock];
        search(crowded, crowd, found);
        for (std::size_t j = 0; j < crowd; ++j) out[crowded_at[j]] = found[j];
    }
    for (std::size_t i = 0; i < m; ++i)
        out[i] = 2 * out[i] + std::uint64_t{out[i] < count_ && keys_[out[i]] == keys[i]};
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

    // Pads: no pad is below any key, so the search counts real splitters
    // only and never runs past the end, and the last window reads pads.
    keys_.resize(std::max(std::bit_ceil(count_ + 1), count_ + kWindow), ~std::uint64_t{0});
}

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

void F64Sort::take(const double* block, std::size_t m) {
    // Blocks without a value to set aside, nearly all of them, are copied
    // as they are, in a loop that the compiler vectorises.
    constexpr std::size_t kBlock = 256;
    for (std::size_t from = 0; from < m; from += kBlock) {
        const std::size_t count = std::min(m - from, kBlock);
        const double* in = block + from;
        std::uint64_t aside = 0;
        for (std::size_t i = 0; i < count; ++i) aside += not_finite_or_zero(std::bit_cast<std::uint64_t>(in[i]));
        if (aside == 0) {
            std::memmove(values_ + kept_, in, count * sizeof(double));
            kept_ += count;
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double v = in[i];
            if (v == 0.0)
                zeros_.push_back(v);
            else if (std::isnan(v))
                nans_.push_back(v);
            else if (std::isinf(v))
                ++(v < 0 ? below_ : above_);
            else
                values_[kept_++] = v;
        }
    }
}

void F64Sort::finish() {
    vector_sort(values_, kept_);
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

}  // namespace th::radix
