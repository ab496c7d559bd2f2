#include "core/sort/splitters.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "core/sort/sort_blocks.h"

namespace th::sort::detail {
namespace {

// Sampled splitters at most, beside the forced ones; the ranges grow past
// their target from about 2 * 10^6 elements on.
constexpr std::size_t kMaxSampledSplitters = kMaxSplitters - kForcedSplitters;
static_assert(2 * kMaxSplitters + 1 <= 256 && kMaxSplitters <= KeyTable::kMaxKeys);

std::size_t splitters_wanted(std::size_t n) noexcept {
    return std::clamp<std::size_t>(n / kKeyRangeTarget, 1, kMaxSampledSplitters);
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

// Whether a sample of `drawn` keys, `distinct` of them distinct, shows
// keys repeated throughout the input, as small integers are, few enough
// that each can be a splitter: every element then finds its range in the
// table of splitters, and every range of one key needs no sort. Every
// eighth sampled key as a splitter would leave the others of such input
// between splitters, found by a search in crowded buckets, and sorted
// again (101 integers at 10^6 values: that search would take the largest
// share of the pool's time).
bool repeated_throughout(std::size_t distinct, std::size_t drawn) noexcept {
    return distinct <= kMaxSampledSplitters && 2 * distinct <= drawn;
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
        !table_.holds(keys[m - 1]))
        return false;
    // Keys the sample missed, among keys it found (an input of integers,
    // one of them rarer than the rest): a few are searched for alone.
    std::size_t missed[kSearchBlock / 8];
    std::size_t misses = 0;
    if (!table_.indices(keys, m, out))
        for (std::size_t i = 0; i < m; ++i) {
            if (table_.holds(keys[i])) continue;
            if (misses == std::size(missed)) return false;
            missed[misses++] = i;
        }
    for (std::size_t i = 0; i < m; ++i) out[i] = 2 * out[i] + 1;
    for (std::size_t j = 0; j < misses; ++j) ranges_of(keys + missed[j], 1, out + missed[j]);
    return true;
}

std::size_t Splitters::sample_size(std::size_t n) noexcept { return (splitters_wanted(n) + 1) * kOversample; }

Splitters::Splitters(std::size_t n, std::vector<std::uint64_t> sample, std::span<const std::uint64_t> always) {
    std::sort(sample.begin(), sample.end());
    std::vector<std::uint64_t> distinct(sample.size());
    distinct.resize(static_cast<std::size_t>(std::unique_copy(sample.begin(), sample.end(), distinct.begin()) -
                                             distinct.begin()));
    if (repeated_throughout(distinct.size(), sample.size())) {
        keys_ = std::move(distinct);
    } else {
        for (std::size_t j = kOversample; j < sample.size(); j += kOversample) keys_.push_back(sample[j - 1]);
    }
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

std::size_t oversized_range(std::size_t n) noexcept { return std::max(n / 8, 4 * kKeyRangeTarget); }

}  // namespace th::sort::detail
