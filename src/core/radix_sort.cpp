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
// Sampled splitters at most: each of the two passes searches them for every
// element, and that search costs more than the sorts of the ranges, which
// grow past their target from about 2 * 10^6 elements on. With the two
// forced splitters 127 keys, seven levels of the search.
constexpr std::size_t kMaxSplitters = 125;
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

}  // namespace

// The searches of a block advance level by level together: each level's
// loads are independent of one another, so they overlap instead of each
// search waiting on its own previous load. The splitters have a
// power-of-two length, padded with keys that no key is above.
void Splitters::ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept {
    for (std::size_t i = 0; i < m; ++i) out[i] = 0;
    for (std::size_t step = keys_.size() / 2; step > 0; step /= 2) {
        std::size_t i = cpu::kHasAvx2 ? search_level_avx2(keys_.data() + step - 1, step, keys, m, out) : 0;
        for (; i < m; ++i) out[i] += step & -std::uint64_t{keys_[out[i] + step - 1] < keys[i]};
    }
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

namespace {

// Whether a double is a zero or a NaN, as 0 or 1, from its bits without
// the sign: s - 1 wraps to the top for s = 0, and the NaNs are the s above
// the infinities' 0xFFE0...0, so both have the top eleven bits of s - 1 set.
std::uint64_t zero_or_nan(std::uint64_t bits) noexcept {
    return ((((bits << 1) - 1) >> 53) + 1) >> 11;
}

}  // namespace

void F64Sort::take(const double* block, std::size_t m) {
    // Blocks without a zero or a NaN, nearly all of them, go through loops
    // that the compiler vectorises; the keys are made on the stack first,
    // since they may land on the block's own memory.
    constexpr std::size_t kBlock = 256;
    std::uint64_t keys[kBlock];
    for (std::size_t from = 0; from < m; from += kBlock) {
        const std::size_t count = std::min(m - from, kBlock);
        const double* in = block + from;
        std::uint64_t set_aside = 0;
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = number_key(in[i]);
            set_aside += zero_or_nan(std::bit_cast<std::uint64_t>(in[i]));
        }
        if (set_aside == 0) {
            for (std::size_t i = 0; i < count; ++i) std::memcpy(values_ + kept_ + i, keys + i, sizeof keys[0]);
            kept_ += count;
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const double v = in[i];
            if (v == 0.0) {
                zeros_.push_back(v);
            } else if (std::isnan(v)) {
                nans_.push_back(v);
            } else {
                const std::uint64_t key = number_key(v);
                std::memcpy(values_ + kept_++, &key, sizeof key);
            }
        }
    }
}

void F64Sort::finish() {
    vector_sort(reinterpret_cast<std::uint64_t*>(values_), kept_);
    for (std::size_t i = 0; i < kept_; ++i) {
        std::uint64_t key;
        std::memcpy(&key, values_ + i, sizeof key);
        values_[i] = value_of_key(key);
    }
    // The numbers are sorted and none is zero: the positive ones move up to
    // make room for the zeros between them and the negative ones.
    double* positive = std::lower_bound(values_, values_ + kept_, 0.0);
    std::copy_backward(positive, values_ + kept_, values_ + kept_ + zeros_.size());
    std::copy(zeros_.begin(), zeros_.end(), positive);
    std::copy(nans_.begin(), nans_.end(), values_ + kept_ + zeros_.size());
}

void sort_f64(double* values, std::size_t n) {
    F64Sort sort(values);
    sort.take(values, n);
    sort.finish();
}

}  // namespace th::radix
