// Sorting 64-bit unsigned keys, alone or each carried with a position, in
// ascending key order. The sorts are stable, so their result is one fixed
// sequence: any algorithm and any number of threads give the same bytes.
// Callers map their own orders onto keys (core/ordering.h, the set group's
// bit-pattern and total orders) and read values back from the sorted keys.
//
//     SortedRanges<std::uint64_t> s = sort_loaded<std::uint64_t>(n, load);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/pool.h"
#include "core/storage.h"

namespace th::radix {

// A key and the input position it came from, the element of argsorts.
struct Keyed {
    std::uint64_t key;
    std::uint64_t pos;
};

inline std::uint64_t key_of(std::uint64_t key) noexcept { return key; }
inline std::uint64_t key_of(const Keyed& k) noexcept { return k.key; }

// Stable LSD radix sort by key on the calling thread, `tmp` being scratch of
// n elements, in digits of DigitBits bits. A pass whose digit is the same for
// every element changes nothing and is skipped, so keys that share their
// high bits cost fewer passes. Wide digits mean fewer passes over long runs;
// narrow ones keep the scatter's open lines few enough for the cache.
template <int DigitBits = 11, class T>
void radix_sort(T* a, T* tmp, std::size_t n) {
    constexpr std::size_t kBuckets = std::size_t{1} << DigitBits;
    constexpr int kPasses = (64 + DigitBits - 1) / DigitBits;
    std::vector<std::array<std::size_t, kBuckets>> counts(kPasses);
    for (auto& c : counts) c.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = key_of(a[i]);
        for (int p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * DigitBits)) & (kBuckets - 1)];
    }
    T* from = a;
    T* to = tmp;
    for (int p = 0; p < kPasses; ++p) {
        auto& c = counts[p];
        if (std::find(c.begin(), c.end(), n) != c.end()) continue;
        std::size_t offset = 0;
        for (std::size_t& count : c) offset += std::exchange(count, offset);
        const int shift = p * DigitBits;
        for (std::size_t i = 0; i < n; ++i) to[c[(key_of(from[i]) >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != a) std::copy(from, from + n, a);
}

// The stable radix sort with the digit width that suits n: 8-bit digits
// below 2^16 elements, whose counting tables stay cheap to clear and scan,
// 11-bit ones from there on, for fewer passes over long runs.
template <class T>
void radix_sort_by_length(T* a, T* tmp, std::size_t n) {
    if (n < (std::size_t{1} << 16))
        radix_sort<8>(a, tmp, n);
    else
        radix_sort(a, tmp, n);
}

// Sorted elements held as consecutive ranges: every key of range r is below
// every key of range r + 1, so each range can be finished on its own.
template <class T>
struct SortedRanges {
    ScratchArray<T> items;             // ascending by key
    std::vector<std::size_t> bounds;  // range r is items[bounds[r], bounds[r + 1])

    std::size_t ranges() const noexcept { return bounds.size() - 1; }
};

// From this many elements on, sort_loaded works on the worker pool.
inline constexpr std::size_t kParallelSortMin = std::size_t{1} << 14;

namespace detail {

// Below this length a comparison sort beats the radix passes' fixed cost.
inline constexpr std::size_t kRadixMin = 1024;
// Within a range the keys share their high bits, and a pass's scatter stays
// in the cache only with few open lines: 256 digits a pass.
inline constexpr int kRangeDigitBits = 8;

// Distinct keys drawn from an even sample of the input cut the key space
// into ranges: range 2c holds the keys strictly between splitters c - 1 and
// c, range 2c + 1 the keys equal to splitter c. A key repeated throughout
// the input thus fills a range that needs no sorting.
class Splitters {
public:
    // How many sampled keys to take from n elements.
    static std::size_t sample_size(std::size_t n) noexcept;
    // From the sampled keys, in any order.
    explicit Splitters(std::vector<std::uint64_t> sample);

    std::size_t ranges() const noexcept { return 2 * count_ + 1; }

    std::uint16_t range_of(std::uint64_t key) const noexcept {
        std::size_t below = 0;  // splitters less than key, found without branches
        for (std::size_t step = keys_.size() / 2; step > 0; step /= 2)
            below += step & -static_cast<std::size_t>(keys_[below + step - 1] < key);
        const bool equal = below < count_ && keys_[below] == key;
        return static_cast<std::uint16_t>(2 * below + (equal ? 1 : 0));
    }

private:
    std::vector<std::uint64_t> keys_;  // padded with ~0 to a power of two
    std::size_t count_ = 0;
};

// The chunk length of the counting and scattering passes: it depends on n
// alone, short enough that a medium input still makes several tasks.
std::size_t scatter_chunk(std::size_t n) noexcept;

// counts[c * ranges + r], chunk c's count in range r, becomes the position
// where chunk c writes its first element of range r; returns the ranges'
// bounds. Chunks follow one another inside each range: the scatter is stable.
std::vector<std::size_t> scatter_offsets(std::vector<std::size_t>& counts, std::size_t chunks, std::size_t ranges);

// Bare keys that compare equal are the same bits, so they need no stable
// sort; pairs do.
template <class T>
void sort_serial(T* a, T* tmp, std::size_t n) {
    if (n >= kRadixMin) {
        radix_sort<kRangeDigitBits>(a, tmp, n);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        std::sort(a, a + n);
    } else {
        std::stable_sort(a, a + n, [](const T& x, const T& y) { return key_of(x) < key_of(y); });
    }
}

}  // namespace detail

// The n elements that load(begin, end, out) writes (elements [begin, end)
// to out[0, end - begin)), sorted by key and stable: equal keys keep their
// input order. From kParallelSortMin on, a sample sort on the pool: chunks
// count their elements per key range and scatter them in chunk order, and
// the ranges are sorted one task each. Every bound comes from n and the
// data, never from the thread count. `load` runs on the pool's threads.
template <class T, class Load>
SortedRanges<T> sort_loaded(std::size_t n, const Load& load) {
    using namespace detail;
    SortedRanges<T> out{ScratchArray<T>(n), {0, n}};
    ScratchArray<T> spare(n);
    if (n < kParallelSortMin) {
        load(std::size_t{0}, n, out.items.data());
        sort_serial(out.items.data(), spare.data(), n);
        return out;
    }
    std::vector<std::uint64_t> sample(Splitters::sample_size(n));
    for (std::size_t j = 0; j < sample.size(); ++j) {
        const std::size_t at = (2 * j + 1) * n / (2 * sample.size());
        T element;
        load(at, at + 1, &element);
        sample[j] = key_of(element);
    }
    const Splitters splitters(std::move(sample));
    const std::size_t ranges = splitters.ranges();
    const std::size_t chunk = scatter_chunk(n);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    ScratchArray<std::uint16_t> range_of(n);
    std::vector<std::size_t> offsets(chunks * ranges, 0);
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        load(begin, end, spare.data() + begin);
        std::size_t* count = offsets.data() + begin / chunk * ranges;
        for (std::size_t i = begin; i < end; ++i) ++count[range_of[i] = splitters.range_of(key_of(spare[i]))];
    });
    out.bounds = scatter_offsets(offsets, chunks, ranges);
    T* items = out.items.data();
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        std::size_t* at = offsets.data() + begin / chunk * ranges;
        for (std::size_t i = begin; i < end; ++i) items[at[range_of[i]]++] = spare[i];
    });
    pool::parallel_for(ranges, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r)
            if (r % 2 == 0)  // the odd ranges hold one key each
                sort_serial(items + out.bounds[r], spare.data() + out.bounds[r], out.bounds[r + 1] - out.bounds[r]);
    });
    return out;
}

}  // namespace th::radix
