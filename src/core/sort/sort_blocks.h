// The passes every sort of the engine makes over its input, shared by the
// one-thread sorts, the pool's count of few keys and the sample sort: the
// key an element sorts by, the blocks that load it a piece at a time, the
// chunks the pool cuts n elements into, and the random sample from which
// each sort picks its route or its splitters. Chunk lengths and sample
// places depend on n (and the process's seed) alone, never on the pool's
// size, so that every pool gives the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pool.h"
#include "core/sort/keys.h"
#include "core/sort/pivot_random.h"
#include "core/sort/vector_sort.h"

namespace th::sort {

inline std::uint64_t key_of(std::uint64_t key) noexcept { return key; }
inline std::uint64_t key_of(const Keyed& k) noexcept { return k.key; }
inline std::uint64_t key_of(double v) noexcept { return nan_last_key(v); }

namespace detail {

// Elements are loaded and their ranges found in blocks of this many.
inline constexpr std::size_t kSearchBlock = 256;

// f(from, m) for the blocks [from, from + m) of at most kSearchBlock
// elements that make up [begin, end), in order.
template <class F>
void for_blocks(std::size_t begin, std::size_t end, const F& f) {
    for (std::size_t from = begin; from < end; from += kSearchBlock) f(from, std::min(end - from, kSearchBlock));
}

// Where a loader's elements lie one after another, when they do: its
// contiguous() (nullptr when they do not), or nullptr for a loader without
// one. A pass that only reads its blocks can read them there, without the
// copy of each block.
template <class Load>
const auto* contiguous_elements(const Load& load) noexcept {
    if constexpr (requires { load.contiguous(); })
        return load.contiguous();
    else
        return static_cast<const double*>(nullptr);
}

// The chunk length of the counting and scattering passes: it depends on n
// alone, short enough that a medium input still makes several tasks.
std::size_t scatter_chunk(std::size_t n) noexcept;

// visit(c, from, block, m) for every block of m <= kSearchBlock elements
// [from, from + m), loaded into a buffer on the stack, of every chunk c of
// n elements cut into chunks of `chunk`: the chunks as tasks on the pool,
// the blocks of a chunk in order.
template <class T, class Load, class Visit>
void for_chunk_blocks(std::size_t n, std::size_t chunk, const Load& load, const Visit& visit) {
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        T block[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            visit(begin / chunk, from, block, m);
        });
    });
}

// counts[c * ranges + r], chunk c's count in range r, becomes the position
// where chunk c writes its first element of range r; returns the ranges'
// bounds. Chunks follow one another inside each range: the scatter is stable.
std::vector<std::size_t> scatter_offsets(std::vector<std::size_t>& counts, std::size_t chunks, std::size_t ranges);

// The seed of a sample of n elements: a process-wide value from the
// system's entropy, which no input can foresee, mixed with n. Repeated
// sorts of one input thus cut it alike, and each range meets the cache of
// the thread that took it before.
std::uint64_t sample_seed(std::size_t n) noexcept;

// The keys of `count` elements of the n that load writes, one at a random
// place in each of `count` equal stretches. Fixed places would let an
// input choose the splitters: one value laid on every sample point makes
// it the only splitter, and one thread sorts the rest. Random places cost
// nothing in the result: the sort is stable, so its bytes do not depend on
// where the work is cut, and every caller reads only the sorted elements
// and bounds that no run of equal keys crosses.
template <class T, class Load>
std::vector<std::uint64_t> sample_keys(std::size_t n, std::size_t count, const Load& load) {
    std::vector<std::uint64_t> sample(count);
    PivotRandom random(sample_seed(n));
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = j * n / count;
        const std::size_t at = begin + random.below((j + 1) * n / count - begin);
        T element{};  // load writes it; the compiler cannot tell that at + 1 does not wrap
        load(at, at + 1, &element);
        sample[j] = key_of(element);
    }
    return sample;
}

// A sort's one sample of the input holds this many keys, from which the
// chooser picks its route (route.h).
inline constexpr std::size_t kShapeSample = 64;

}  // namespace detail
}  // namespace th::sort
