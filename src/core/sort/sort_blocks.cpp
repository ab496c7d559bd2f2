/*
 * Cuts the input into power-of-two chunks, seeds its sampling, and turns per-chunk counts into
 * write positions by a running sum.
 */
#include "core/sort/sort_blocks.h"

#include <bit>
#include <utility>

namespace th::sort::detail {
namespace {

// Scatter chunks: about this many per input, within these lengths.
constexpr std::size_t kChunksWanted = 64;
constexpr std::size_t kMinChunk = std::size_t{1} << 12;
constexpr std::size_t kMaxChunk = std::size_t{1} << 16;

}  // namespace

std::uint64_t sample_seed(std::size_t n) noexcept { return PivotRandom(process_entropy() ^ n).next(); }

std::size_t scatter_chunk(std::size_t n) noexcept {
    // 10^6 elements give 15625, rounded up to 16384: 62 chunks. Below 64 elements the quotient is
    // 0 and kMinChunk holds.
    return std::clamp(std::bit_ceil(n / kChunksWanted), kMinChunk, kMaxChunk);
}

std::vector<std::size_t> scatter_offsets(std::vector<std::size_t>& counts, std::size_t chunks, std::size_t ranges) {
    std::vector<std::size_t> bounds(ranges + 1);
    std::size_t total = 0;
    for (std::size_t r = 0; r < ranges; ++r) {
        bounds[r] = total;
        // Two chunks, two ranges: counts {2, 1, 3, 4} become {0, 5, 2, 6}, bounds {0, 5, 10}.
        for (std::size_t c = 0; c < chunks; ++c) total += std::exchange(counts[c * ranges + r], total);
    }
    bounds[ranges] = total;
    return bounds;
}

}  // namespace th::sort::detail
