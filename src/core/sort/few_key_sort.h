// Doubles of a few distinct keys sorted by counting them, on one thread
// and on the pool, in one read and one write of the input: every key but
// the zeros' and the NaNs' is one bit pattern, which a fill writes, and the
// zeros or the NaNs are gathered with their bits in input order. A random
// sample (sort_blocks.h) tells such input; the counting and gathering of a
// block are the vector kernels of few_key_count.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/pool.h"
#include "core/sort/few_key_count.h"
#include "core/sort/keys.h"
#include "core/sort/sort_blocks.h"

namespace th::sort::detail {

// The keys of few_key_count.h for distinct keys in the order of nan_last_key, ascending.
FewKeys few_keys_of(const std::vector<std::uint64_t>& distinct) noexcept;

// sort_few_serial counts this many values a step.
inline constexpr std::size_t kFewSerialBlock = 1024;

// Doubles of the few distinct keys `distinct` (ascending, nan_last_key)
// on this thread, in one read and one write: each block of the input is
// counted by key, and the values of the one key whose bits vary, the
// zeros' or the NaNs', go on to the front of items in input order; then
// they move to their key's place, and every other key, one bit pattern,
// is a fill. The F64Sort would copy the input, set the zeros aside and
// move the numbers around them at the end: three writes of most values.
// False when the input holds a key beyond those, or when both the zeros'
// and the NaNs' keys are among them, or for the zeros' or the NaNs' key
// alone (F64Sort copies such input once, a vector at a time, where the
// gather would test and pack each vector); items then holds no result.
template <class Load>
bool sort_few_serial(std::size_t n, const Load& load, const std::vector<std::uint64_t>& distinct, double* items) {
    const FewKeys keys = few_keys_of(distinct);
    std::size_t varied = keys.count;
    for (std::size_t j = 0; j < keys.count; ++j)
        if (distinct[j] == nan_last_key(0.0) || (keys.nan_last && j + 1 == keys.count)) {
            if (varied != keys.count) return false;
            varied = j;
        }
    if (keys.count == 1 && varied == 0) return false;
    // One key of one bit pattern: the input is its own order, loaded where
    // it goes and checked there, in the one pass a copy makes; a fill
    // after the count would write the whole of it again.
    const bool in_place = keys.count == 1;
    // Otherwise the blocks are read where they lie, when they lie one
    // after another, or loaded onto the stack.
    const double* const source = contiguous_elements(load);
    std::size_t counts[kCountedKeysMost] = {};
    std::size_t gathered = 0;
    double block[kFewSerialBlock];
    for (std::size_t from = 0; from < n; from += kFewSerialBlock) {
        const std::size_t m = std::min(n - from, kFewSerialBlock);
        double* const to = in_place ? items + from : source ? nullptr : block;  // where the block loads
        if (to) load(from, from + m, to);
        const double* const values = to ? to : source + from;
        if (!count_few_keys(values, m, keys, counts)) return false;
        // gathered <= from: the whole vectors stored stay below items + from + m.
        if (varied != keys.count) gathered += gather_key(values, m, keys, varied, items + gathered);
    }
    if (in_place) return true;
    std::size_t place[kCountedKeysMost] = {};
    for (std::size_t j = 0, at = 0; j < keys.count; at += counts[j++]) place[j] = at;
    if (varied != keys.count && place[varied] != 0 && gathered != 0)
        std::memmove(items + place[varied], items, gathered * sizeof(double));
    for (std::size_t j = 0; j < keys.count; ++j)
        if (j != varied) fill_key(items + place[j], counts[j], keys.values[j]);
    return true;
}

// sort_few_on_pool counts this many values a call.
inline constexpr std::size_t kFewPoolBlock = 2048;

// The count of one chunk for sort_few_on_pool: its values of each key,
// the keys the sample missed among them, in whole blocks through
// few_key_count.h as long as no key is missing; a piece that holds a missing
// key is counted one value at a time.
class FewKeyCount {
public:
    explicit FewKeyCount(const std::vector<std::uint64_t>& distinct);
    // Counts block[0, m); false once the chunk holds more than kCountedKeysMost keys.
    bool add(const double* block, std::size_t m);
    // The keys met, those of the sample first, and the count of each.
    const std::vector<std::uint64_t>& keys() const noexcept { return seen_; }
    std::size_t count(std::size_t j) const noexcept { return tally_[j]; }

private:
    // Counts values[0, m) if they hold only keys known; false, with
    // nothing counted, otherwise.
    bool add_known(const double* values, std::size_t m) noexcept;
    // Counts values[0, m), learning keys; false past kCountedKeysMost of them.
    bool add_one_by_one(const double* values, std::size_t m);
    void know();

    std::vector<std::uint64_t> seen_;
    FewKeys known_;                    // seen_ ascending
    std::size_t slot_[kCountedKeysMost] = {};  // the place in seen_ of known_'s key j
    std::size_t tally_[kCountedKeysMost] = {};
};

// Doubles of a few distinct keys on the pool, as the one-thread sort
// counts them: each chunk counts its values of every key (few_key_count.h),
// then writes them after the same key's values of the chunks before it. A
// key other than the zeros' and the NaNs' is one bit pattern, a fill; the
// zeros and the NaNs keep their bits in input order. `sampled` holds the
// sample's keys ascending; keys it missed are found as the values are
// counted. False, with nothing written, when the input holds more than
// kCountedKeysMost keys.
template <class Load>
bool sort_few_on_pool(std::size_t n, const Load& load, const std::vector<std::uint64_t>& sampled, double* items) {
    const std::size_t chunk = scatter_chunk(n);
    const std::size_t chunks = (n + chunk - 1) / chunk;
    std::vector<FewKeyCount> chunk_counts(chunks, FewKeyCount(sampled));
    std::atomic<bool> too_many{false};
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        double block[kFewPoolBlock];
        FewKeyCount& counted = chunk_counts[begin / chunk];
        for (std::size_t from = begin; from < end && !too_many.load(std::memory_order_relaxed); from += kFewPoolBlock) {
            const std::size_t m = std::min(end - from, kFewPoolBlock);
            load(from, from + m, block);
            if (!counted.add(block, m)) too_many.store(true, std::memory_order_relaxed);
        }
    });
    if (too_many.load()) return false;
    // Keys a rare value brings in, which the sample missed, join those of
    // every chunk.
    std::vector<std::uint64_t> distinct;
    for (const FewKeyCount& counted : chunk_counts)
        distinct.insert(distinct.end(), counted.keys().begin(), counted.keys().end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() > kCountedKeysMost) return false;
    const FewKeys keys = few_keys_of(distinct);
    std::vector<std::size_t> at(chunks * keys.count, 0);
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::vector<std::uint64_t>& met = chunk_counts[c].keys();
        for (std::size_t j = 0; j < met.size(); ++j) {
            const std::size_t u = static_cast<std::size_t>(
                std::lower_bound(distinct.begin(), distinct.end(), met[j]) - distinct.begin());
            at[c * keys.count + u] = chunk_counts[c].count(j);
        }
    }
    const std::size_t count = keys.count;
    const std::vector<std::size_t> counts = at;
    scatter_offsets(at, chunks, count);
    const std::size_t zero = static_cast<std::size_t>(
        std::find(distinct.begin(), distinct.end(), nan_last_key(0.0)) - distinct.begin());
    const std::size_t nan = keys.nan_last ? count - 1 : count;
    pool::parallel_for(n, chunk, [&](std::size_t begin, std::size_t end) {
        const std::size_t c = begin / chunk;
        const std::size_t* tally = counts.data() + c * count;
        const std::size_t* place = at.data() + c * count;
        for (std::size_t j = 0; j < count; ++j)
            if (j != zero && j != nan) std::fill_n(items + place[j], tally[j], keys.values[j]);
        const bool zeros = zero < count && tally[zero] != 0;
        const bool nans = nan < count && tally[nan] != 0;
        if (!zeros && !nans) return;
        // A chunk of zeros alone, or of NaNs alone, is copied as it is.
        if (tally[zeros ? zero : nan] == end - begin) {
            for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
                load(from, from + m, items + place[zeros ? zero : nan] + (from - begin));
            });
            return;
        }
        std::size_t to_zero = zeros ? place[zero] : 0;
        std::size_t to_nan = nans ? place[nan] : 0;
        double block[kSearchBlock];
        double aside[kSearchBlock];
        for_blocks(begin, end, [&](std::size_t from, std::size_t m) {
            load(from, from + m, block);
            if (zeros) {
                const std::size_t k = gather_key(block, m, keys, zero, aside);
                std::copy(aside, aside + k, items + to_zero);
                to_zero += k;
            }
            if (nans) {
                const std::size_t k = gather_key(block, m, keys, nan, aside);
                std::copy(aside, aside + k, items + to_nan);
                to_nan += k;
            }
        });
    });
    return true;
}

}  // namespace th::sort::detail
