#include "core/radix_sort.h"

#include <bit>
#include <cmath>

namespace th::radix {
namespace detail {
namespace {

// Key ranges of about this many elements: a range stays in one core's
// cache while it is sorted.
constexpr std::size_t kRangeTarget = std::size_t{1} << 14;
// Sampled splitters at most: each of the two passes searches them for every
// element.
constexpr std::size_t kMaxSplitters = 1023;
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

}  // namespace

// The searches of a block advance level by level together: each level's
// loads are independent of one another, so they overlap instead of each
// search waiting on its own previous load. The splitters have a
// power-of-two length, padded with keys that no key is above.
void Splitters::ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    for (std::size_t i = 0; i < m; ++i) out[i] = 0;
    for (std::size_t step = keys_.size() / 2; step > 0; step /= 2)
        for (std::size_t i = 0; i < m; ++i) out[i] += step & -std::uint64_t{keys_[out[i] + step - 1] < keys[i]};
    for (std::size_t i = 0; i < m; ++i)
        out[i] = 2 * out[i] + std::uint64_t{out[i] < count_ && keys_[out[i]] == keys[i]};
}

std::size_t Splitters::sample_size(std::size_t n) noexcept { return (splitters_wanted(n) + 1) * kOversample; }

Splitters::Splitters(std::vector<std::uint64_t> sample, std::span<const std::uint64_t> always) {
    std::sort(sample.begin(), sample.end());
    for (std::size_t j = kOversample; j < sample.size(); j += kOversample) keys_.push_back(sample[j - 1]);
    keys_.insert(keys_.end(), always.begin(), always.end());
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    count_ = keys_.size();
    // At least one pad: no pad is below any key, so the search counts real
    // splitters only and never runs past the end.
    keys_.resize(std::bit_ceil(count_ + 1), ~std::uint64_t{0});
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

void sort_f64(double* values, std::size_t n) {
    std::vector<double> zeros;
    std::vector<double> nans;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        if (v == 0.0)
            zeros.push_back(v);
        else if (std::isnan(v))
            nans.push_back(v);
        else
            values[kept++] = v;
    }
    vector_sort(values, kept);
    // The numbers are sorted and none is zero: the positive ones move up to
    // make room for the zeros between them and the negative ones.
    double* positive = std::lower_bound(values, values + kept, 0.0);
    std::copy_backward(positive, values + kept, values + kept + zeros.size());
    std::copy(zeros.begin(), zeros.end(), positive);
    std::copy(nans.begin(), nans.end(), values + kept + zeros.size());
}

}  // namespace th::radix
