// Unique's looks at an input of few distinct keys, which spare it a sort:
// every element looked up among the few keys a sample shows (the keys the
// sample missed, "strays", gathered as they come), and the keys that fill
// much of an input ("heavy" keys, as the zeros among other numbers), whose
// elements are set apart so that the rest sorts alone. The elements come
// from a load, as sort_loaded's do: load(begin, end, out) writes the keys
// of elements [begin, end) to out[0, end - begin).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pool.h"
#include "core/sort/key_table.h"
#include "core/sort/keys_apart.h"
#include "core/sort/routes.h"
#include "core/sort/sort_blocks.h"
#include "core/sort/vector_sort.h"

namespace th::sort {

// The call's first sample (the chooser's, route.h) gives up at once on
// inputs of many keys, and serves inputs of very few; a larger one finds
// nearly every key of the others. kUniqueFewKeys, kMaxStrays and
// kStrayShare are the chooser's limits (routes.h).
static_assert(kUniqueFewKeys <= KeyTable::kMaxKeys);
inline constexpr std::size_t kFirstDistinctSample = 2 * kUniqueFewKeys;
inline constexpr std::size_t kFullDistinctSample = 8 * kUniqueFewKeys;
// The looks go to the pool in pieces of this many elements.
inline constexpr std::size_t kDistinctPiece = std::size_t{1} << 16;
// A key is heavy when it fills this many places of the first sample.
inline constexpr std::size_t kHeavyRun = kFirstDistinctSample / 32;

namespace detail {

// The distinct keys of a sample of `count` of the n that load writes,
// ascending; empty when there are more than kUniqueFewKeys.
template <class Load>
std::vector<std::uint64_t> distinct_in_sample(std::size_t n, std::size_t count, const Load& load) {
    std::vector<std::uint64_t> keys = sample_keys<std::uint64_t>(n, count, load);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() > kUniqueFewKeys) keys.clear();
    return keys;
}

}  // namespace detail

// The distinct keys of the n that load writes, ascending, when samples of
// them (the call's, whose distinct keys are `first`, and a larger one past
// a few keys) find at most kUniqueFewKeys and every element but a few
// strays is one of those; otherwise nothing. Each piece of the input
// gathers its own strays, which are sorted apart. Runs on the pool.
template <class Load>
std::vector<std::uint64_t> few_distinct_keys(std::size_t n, const Load& load, const std::vector<std::uint64_t>& first) {
    std::vector<std::uint64_t> keys = first;
    if (keys.size() > kUniqueFewKeys / 8) keys = detail::distinct_in_sample(n, kFullDistinctSample, load);
    KeyTable table;
    if (keys.empty() || !table.place(keys)) return {};
    const std::size_t pieces = (n + kDistinctPiece - 1) / kDistinctPiece;
    std::vector<std::vector<std::uint64_t>> strays(pieces);
    std::atomic<std::size_t> stray_count{0};
    std::atomic<bool> too_many{false};
    const std::size_t most = n / kStrayShare;
    pool::parallel_for(n, kDistinctPiece, [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t>& own = strays[begin / kDistinctPiece];
        std::uint64_t block[detail::kSearchBlock];
        for (std::size_t from = begin; from < end && !too_many.load(std::memory_order_relaxed);
             from += detail::kSearchBlock) {
            const std::size_t m = std::min(end - from, detail::kSearchBlock);
            load(from, from + m, block);
            if (table.holds_all(block, m)) continue;
            const std::size_t before = own.size();
            for (std::size_t i = 0; i < m; ++i)
                if (!table.holds(block[i])) own.push_back(block[i]);
            const std::size_t all = stray_count.fetch_add(own.size() - before, std::memory_order_relaxed) +
                                    (own.size() - before);
            if (own.size() > kMaxStrays || all > most) too_many.store(true, std::memory_order_relaxed);
        }
    });
    if (too_many.load()) return {};
    std::vector<std::uint64_t> met;
    for (const std::vector<std::uint64_t>& own : strays) met.insert(met.end(), own.begin(), own.end());
    if (met.empty()) return keys;
    vector_sort(met.data(), met.size());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    std::vector<std::uint64_t> all(keys.size() + met.size());
    std::merge(keys.begin(), keys.end(), met.begin(), met.end(), all.begin());
    return all;
}

// Keys that the call's sample (of kFirstDistinctSample keys, ascending)
// shows to fill a quarter of the input or more between them, each a few
// hundredths of it at least: ascending, or none. Their elements need no
// sort: the keys are in the input, since the sample drew them from it.
inline std::vector<std::uint64_t> heavy_keys(const std::vector<std::uint64_t>& sample) {
    std::vector<std::uint64_t> heavy;
    std::size_t covered = 0;
    for (std::size_t i = 0, j = 0; i < sample.size(); i = j) {
        while (j < sample.size() && sample[j] == sample[i]) ++j;
        if (j - i >= kHeavyRun) {
            heavy.push_back(sample[i]);
            covered += j - i;
        }
    }
    return 4 * covered >= sample.size() ? heavy : std::vector<std::uint64_t>{};
}

// The keys of elements [begin, end) other than the heavy ones, to out in
// input order; returns how many. A few heavy keys are set apart by
// compares a vector at a time, from `dense` when the input lies in memory
// (its keys then being its bits, as unique's are); more, by `table`, which
// holds them. Whole vectors may be stored past the last key written, never
// at or past out + (end - begin).
template <class Load>
std::size_t keys_other_than_heavy(std::size_t begin, std::size_t end, const Load& load,
                                  const std::vector<std::uint64_t>& heavy, const KeyTable& table, const double* dense,
                                  std::uint64_t* out) {
    const bool by_compares = heavy.size() <= kApartKeys;
    if (by_compares && dense)
        return keys_other_than(reinterpret_cast<const std::uint64_t*>(dense) + begin, end - begin, heavy.data(),
                               heavy.size(), out);
    std::size_t at = 0;
    std::uint64_t block[detail::kSearchBlock];
    for (std::size_t from = begin; from < end; from += detail::kSearchBlock) {
        const std::size_t m = std::min(end - from, detail::kSearchBlock);
        load(from, from + m, block);
        if (by_compares) {
            at += keys_other_than(block, m, heavy.data(), heavy.size(), out + at);
            continue;
        }
        for (std::size_t i = 0; i < m; ++i) {
            out[at] = block[i];  // written where the next one goes: no branch on the keys
            at += std::size_t{!table.holds(block[i])};
        }
    }
    return at;
}

}  // namespace th::sort
