// The sample sort's splitters: distinct keys of a random sample that cut
// the key space into ranges of about a core's cache, and the search that
// gives each key its range, a block of keys at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sort/key_table.h"

namespace th::sort::detail {

// The splitters of every sample sort (sort's and argsort's): at most 127,
// whose 2 * 127 + 1 ranges an element's byte names, each chosen from
// kOversample sampled keys, enough that ranges come out near their target
// size whatever the distribution of the keys.
inline constexpr std::size_t kMaxSplitters = 127;
inline constexpr std::size_t kOversample = 8;
// The keys forced into the splitters of a sort of doubles at most (the
// ends of the key space, the zeros' key and the NaNs'), which the sampled
// ones leave room for.
inline constexpr std::size_t kForcedSplitters = 4;
// Key ranges of about this many elements: a range of keys or doubles stays
// in one core's cache while it is sorted (kKeyRangeTarget, the sort's), and
// so do argsort's 64-bit items with their positions (kItemRangeTarget,
// measured apart).
inline constexpr std::size_t kKeyRangeTarget = std::size_t{1} << 14;
inline constexpr std::size_t kItemRangeTarget = std::size_t{1} << 15;

// The size past which a range of the sample sort with distinct keys in it
// is sorted by a sample sort of its own, on the whole pool: random splitters
// leave so large a range by bad luck alone, but it would hold up the sort.
std::size_t oversized_range(std::size_t n) noexcept;

// Distinct keys drawn from a sample of the input cut the key space
// into ranges: range 2c holds the keys strictly between splitters c - 1 and
// c, range 2c + 1 the keys equal to splitter c. A key repeated throughout
// the input thus fills a range that needs no sorting.
//
// A key finds its splitters through a table first: the span of the
// splitters is cut into equal buckets, and each bucket knows how many
// splitters lie below it. Most buckets hold at most a few splitters, and
// a key compares with those alone; keys of crowded buckets take the
// search over all of them.
class Splitters {
public:
    // How many sampled keys to take from n elements.
    static std::size_t sample_size(std::size_t n) noexcept;
    // From the sampled keys of n elements, in any order, and keys that are
    // splitters whether sampled or not.
    Splitters(std::size_t n, std::vector<std::uint64_t> sample, std::span<const std::uint64_t> always);

    std::size_t ranges() const noexcept { return 2 * count_ + 1; }

    // out[i] = the range of keys[i], for i < m <= kSearchBlock.
    void ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

    // The same when the keys of keys[0, m) are splitters, found in a
    // table, as the keys of an input of a few values are, but for a few
    // (an eighth at most) found by the search; false otherwise.
    bool ranges_of_splitters(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

private:
    std::vector<std::uint64_t> keys_;  // padded with ~0 to a power of two, and past the last window
    std::size_t count_ = 0;
    KeyTable table_;  // the splitters, when placed
    bool placed_ = false;
    std::uint64_t lowest_ = 0;  // the first bucket starts at the lowest splitter
    unsigned shift_ = 0;        // a bucket spans 2^shift_ keys
    std::vector<std::uint8_t> below_;  // below_[b]: the splitters below bucket b; one more entry for the end
};

}  // namespace th::sort::detail
