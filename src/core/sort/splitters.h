// The sample sort's splitters: distinct keys of a random sample that cut
// the key space into ranges that fit a core's cache, and the lookups that
// give each key its range, a block of keys at a time. One rule picks them
// for the sort and argsort alike, and the object picks its own lookup from
// what it holds.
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
// A range's target size, in elements, is a fact of the cache and of what
// one element of the range weighs: a range of keys or doubles (8 bytes)
// stays in one core's cache while it is sorted at kKeyRangeTarget, and
// argsort's 64-bit items with their positions beside them (12 or 16 bytes)
// at kItemRangeTarget (measured apart: their sort reads the positions only
// after it).
inline constexpr std::size_t kKeyRangeTarget = std::size_t{1} << 14;
inline constexpr std::size_t kItemRangeTarget = std::size_t{1} << 15;
// At most this many splitters are ranked by vector compares (Splitters::ranks).
inline constexpr std::size_t kRankedSplitters = 16;

// The splitters of a small pool's parts, one key range per thread (the
// sort's Route::pool_ranges), from a sample of kPartSample keys per part,
// sorted: the key nearest each part's end, but that a run of one key
// stays whole in the part nearer most of it (the keys of two values would
// otherwise fall in one part as often as not). None where the sample
// holds fewer distinct keys than a quarter of it, or one key in half a
// part's share of it: the sample sort, whose ranges of one key need no
// sort, serves those.
inline constexpr std::size_t kPartSample = 64;
std::vector<std::uint64_t> part_splitters(const std::vector<std::uint64_t>& sorted, std::size_t parts);

// The size past which a range of the sample sort with distinct keys in it
// is sorted by a sample sort of its own, on the whole pool: random splitters
// leave so large a range by bad luck alone, but it would hold up the sort.
std::size_t oversized_range(std::size_t n) noexcept;

// Distinct keys drawn from a sample of the input cut the key space
// into ranges: range 2c holds the keys strictly between splitters c - 1 and
// c, range 2c + 1 the keys equal to splitter c. A key repeated throughout
// the input thus fills a range that needs no sorting.
//
// A key finds its range by one of three lookups, which the object picks:
// - its keys' table (KeyTable::place), a look per key without a branch,
//   for a block whose keys are all splitters, as an input of a few keys
//   gives (the few the sample missed searched for alone);
// - the search: the span of the splitters is cut into equal buckets, and
//   each bucket knows how many splitters lie below it. Most buckets hold
//   at most a few splitters, and a key compares with those alone; keys of
//   crowded buckets take the search over all of them;
// - the ranking of doubles that lie in memory by vector compares against
//   every splitter, on AVX2 where there are at most kRankedSplitters
//   (ranks, rank).
class Splitters {
public:
    // How many keys to sample from n elements cut into ranges of `target`.
    static std::size_t sample_size(std::size_t n, std::size_t target) noexcept;

    // The rule of every sample sort, from the sampled keys of n elements
    // in any order: every distinct key where the sample shows keys
    // repeated throughout the input (as small integers are), few enough
    // that each can be a splitter; else keys evenly spaced in the sorted
    // sample, one per range of `target` elements, and one at the widest
    // gap between sampled keys, such as the one between values of two
    // signs or two clusters, so that no range spans it. With them, the
    // keys of `forced`, splitters whether sampled or not.
    Splitters(std::size_t n, std::size_t target, std::vector<std::uint64_t> sample,
              std::span<const std::uint64_t> forced);

    // A sample its caller holds in order already (argsort's, which the
    // chooser reads too): its keys ascending, and the same each once.
    struct SortedSample {
        std::span<const std::uint64_t> keys;
        std::span<const std::uint64_t> distinct;
    };
    // The same rule from such a sample, which it spares a second sort.
    Splitters(std::size_t n, std::size_t target, SortedSample sample, std::span<const std::uint64_t> forced);

    // Splitters given whole, ascending and distinct (argsort's ends of
    // clusters).
    Splitters(std::size_t n, std::span<const std::uint64_t> keys);

    std::size_t count() const noexcept { return count_; }
    std::size_t ranges() const noexcept { return 2 * count_ + 1; }
    std::uint64_t operator[](std::size_t c) const noexcept { return keys_[c]; }
    // Whether every distinct key of the sample is a splitter.
    bool every_key() const noexcept { return every_key_; }

    // out[i] = the range of keys[i], for i < m <= kSearchBlock.
    void ranges_of(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

    // Whether rank serves: few splitters, on a vector path.
    bool ranks() const noexcept { return ranks_; }
    // The keys of values[0, m) ranked: range[i] is the range of value i's
    // key, counts[range[i]] grows by one each, and lowest and highest take
    // in the keys.
    void rank(const double* values, std::size_t m, std::uint8_t* range, std::size_t* counts,
              std::uint64_t& lowest, std::uint64_t& highest) const noexcept;

private:
    // The rule itself, from the sample in order.
    void choose(std::size_t n, std::size_t target, SortedSample sample, std::span<const std::uint64_t> forced);
    void lay_out(std::size_t n, std::uint64_t sampled_from, std::uint64_t sampled_to);
    // The search over the buckets.
    void search(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;
    // The table's lookup, when the keys of keys[0, m) are splitters, but
    // for a few (an eighth at most) found by the search; false otherwise.
    bool ranges_of_splitters(const std::uint64_t* keys, std::size_t m, std::uint64_t* out) const noexcept;

    std::vector<std::uint64_t> keys_;  // padded with ~0 to a power of two, and past the last window
    std::size_t count_ = 0;
    bool every_key_ = false;
    KeyTable table_;  // the splitters, when placed
    bool placed_ = false;
    bool ranks_ = false;
    std::uint64_t lowest_ = 0;  // the first bucket starts at the lowest sampled splitter
    unsigned shift_ = 0;        // a bucket spans 2^shift_ keys
    std::vector<std::uint8_t> below_;  // below_[b]: the splitters below bucket b; one more entry for the end
    // The splitters as the ranking compares them: as the doubles they
    // stand for, the zeros' key as 0.0, which -0.0 equals too; the NaNs'
    // key, the largest, apart.
    double numbers_[kRankedSplitters] = {};
    std::size_t number_count_ = 0;
    bool nan_last_ = false;  // the last splitter is the NaNs' key
};

}  // namespace th::sort::detail
