// The two passes of every sample sort over its input, the sort's and
// argsort's: the count, which finds each element's key range by the
// splitters (splitters.h), notes it in a byte and counts each range's
// elements per chunk, and the scatter, which writes each element to the
// next place of its range that its chunk owns. The chunks' places follow
// one another inside each range, so the scatter is stable, and chunk
// lengths depend on n alone: every pool size gives the same bytes. What
// a sort scatters is its own (sort: the elements; argsort: positions, or
// items and positions), handed to the scatter as a writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/pool.h"
#include "core/sort/sort_blocks.h"
#include "core/sort/splitters.h"
#include "core/storage.h"

namespace th::sort::detail {

// Whether the range bytes range[0, m), m > 0, are all the same.
inline bool one_range(const std::uint8_t* range, std::size_t m) noexcept {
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

// Whether keys[0, m) never fall.
inline bool keys_rise(const std::uint64_t* keys, std::size_t m) noexcept {
    bool falls = false;
    for (std::size_t i = 1; i < m; ++i) falls |= keys[i] < keys[i - 1];
    return !falls;
}

// What the count leaves for the scatter.
struct RangeCount {
    std::size_t chunk = 0;
    std::size_t ranges = 0;
    bool on_pool = false;
    ScratchArray<std::uint8_t> range_of{0};  // each element's range
    std::vector<std::size_t> at;              // at[c * ranges + r]: where chunk c writes its next element of range r
    std::vector<std::size_t> bounds;          // range r is [bounds[r], bounds[r + 1])
    // Each chunk's lowest and highest key, where the count keeps them:
    // the bounds of the keys of the outer ranges.
    std::vector<std::uint64_t> lowest, highest;

    std::size_t* places_of_chunk(std::size_t begin) noexcept { return at.data() + begin / chunk * ranges; }
};

// The elements of a loader as they lie in memory, where they do
// (contiguous_elements), which the ranking reads there. The look of keys
// one by one takes a block copied first: read where they lie, the pool's
// sort of 10^7 doubles took 1.1 to 1.3 times as long.
template <class T, class Load>
const T* elements_in_place(const Load& load) noexcept {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*contiguous_elements(load))>, T>)
        return contiguous_elements(load);
    else
        return nullptr;
}

// The count over the n elements that load writes, in chunks of
// scatter_chunk(n) on the pool (on_pool), or as one chunk on this thread.
// A block whose first and last keys share a range and whose keys rise
// lies in that range whole: a run of equal keys or a sorted stretch is
// counted by its length, without a look for each key, and copied whole by
// the scatter (one_range), where one element at a time would wait on the
// last one's count. Doubles lying in memory are ranked where they lie,
// a chunk at a time, where the splitters rank (Splitters::ranks).
// kBounds: each chunk's lowest and highest key are kept too.
template <bool kBounds, class T, class Load>
RangeCount count_ranges(std::size_t n, const Load& load, const Splitters& splitters, bool on_pool) {
    RangeCount count;
    count.chunk = on_pool ? scatter_chunk(n) : std::max<std::size_t>(n, 1);
    count.ranges = splitters.ranges();
    count.on_pool = on_pool;
    const std::size_t chunks = (n + count.chunk - 1) / count.chunk;
    const std::size_t ranges = count.ranges;
    count.at.assign(chunks * ranges, 0);
    count.range_of = ScratchArray<std::uint8_t>(n);
    if constexpr (kBounds) {
        count.lowest.assign(chunks, std::numeric_limits<std::uint64_t>::max());
        count.highest.assign(chunks, 0);
    }
    const T* const lying = elements_in_place<T>(load);
    pool::for_pieces(n, count.chunk, on_pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / count.chunk;
        std::size_t* counts = count.at.data() + c * ranges;
        // The bounds are kept here and stored once: stored at every element,
        // they would pass the line they share with the other chunks' bounds
        // from core to core (five times one thread's work at 10^5 values).
        std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
        if constexpr (std::is_same_v<T, double>)
            if (lying && splitters.ranks()) {
                splitters.rank(lying + begin, end - begin, count.range_of.data() + begin, counts, low, high);
                if constexpr (kBounds) count.lowest[c] = low, count.highest[c] = high;
                return;
            }
        T block[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            std::uint64_t keys[kSearchBlock];
            std::uint64_t range[kSearchBlock];
            for (std::size_t i = 0; i < m; ++i) keys[i] = key_of(block[i]);
            if constexpr (kBounds)
                for (std::size_t i = 0; i < m; ++i) {
                    low = std::min(low, keys[i]);
                    high = std::max(high, keys[i]);
                }
            std::uint8_t* r_out = count.range_of.data() + from;
            const std::uint64_t ends[2] = {keys[0], keys[m - 1]};
            splitters.ranges_of(ends, 2, range);
            if (range[0] == range[1] && keys_rise(keys, m)) {
                std::memset(r_out, static_cast<int>(range[0]), m);
                counts[range[0]] += m;
                return;
            }
            splitters.ranges_of(keys, m, range);
            for (std::size_t i = 0; i < m; ++i) r_out[i] = static_cast<std::uint8_t>(range[i]);
            for (std::size_t i = 0; i < m; ++i) ++counts[range[i]];
        });
        if constexpr (kBounds) count.lowest[c] = low, count.highest[c] = high;
    });
    count.bounds = scatter_offsets(count.at, chunks, ranges);
    return count;
}

// The scatter after count_ranges: write(begin, end, at) for each chunk of
// elements [begin, end), in the count's chunks and on the same threads'
// pool, `at` the chunk's places in every range, which the writer advances
// as it writes element i to at[range_of[i]]++.
template <class Write>
void scatter_ranges(std::size_t n, RangeCount& count, const Write& write) {
    pool::for_pieces(n, count.chunk, count.on_pool,
                     [&](std::size_t begin, std::size_t end) { write(begin, end, count.places_of_chunk(begin)); });
}

}  // namespace th::sort::detail
