/*
 * Turns distinct keys into the doubles the block counter compares, and tallies one chunk while new
 * keys turn up. A block is tried whole, then in short pieces, and value by value where a piece
 * holds a new key. Tallies keep the order keys were met in; the compared keys are sorted again at
 * each new one.
 */
#include "core/sort/few_key_sort.h"

#include <limits>

namespace th::sort::detail {

FewKeys few_keys_of(const std::vector<std::uint64_t>& distinct) noexcept {
    FewKeys keys;
    keys.count = distinct.size();
    // distinct must not be empty. The NaNs' key sorts last, so the last entry alone tells whether
    // it is present.
    keys.nan_last = distinct.back() == nan_last_key(std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < keys.count; ++j)
        keys.values[j] = keys.nan_last && j + 1 == keys.count ? std::numeric_limits<double>::quiet_NaN()
                                                               : value_of_key(distinct[j]);
    return keys;
}

namespace {
// A block that holds a key missing is counted again in pieces this long.
constexpr std::size_t kMissPiece = 64;
}  // namespace

FewKeyCount::FewKeyCount(const std::vector<std::uint64_t>& distinct) : seen_(distinct) { know(); }

void FewKeyCount::know() {
    std::vector<std::uint64_t> sorted = seen_;
    std::sort(sorted.begin(), sorted.end());
    known_ = few_keys_of(sorted);
    // A new key moves no tally: with keys 5 and 9 seen, learning 7 makes slot_ 0, 2, 1.
    for (std::size_t j = 0; j < sorted.size(); ++j)
        slot_[j] = static_cast<std::size_t>(std::find(seen_.begin(), seen_.end(), sorted[j]) - seen_.begin());
}

bool FewKeyCount::add(const double* block, std::size_t m) {
    if (add_known(block, m)) return true;
    for (std::size_t i = 0; i < m; i += kMissPiece) {
        const std::size_t piece = std::min(m - i, kMissPiece);
        if (!add_known(block + i, piece) && !add_one_by_one(block + i, piece)) return false;
    }
    return true;
}

bool FewKeyCount::add_known(const double* values, std::size_t m) noexcept {
    // Counted aside: a failed count leaves partial numbers, which the retry in pieces would add
    // twice.
    std::size_t counts[kCountedKeysMost] = {};
    if (!count_few_keys(values, m, known_, counts)) return false;
    for (std::size_t j = 0; j < known_.count; ++j) tally_[slot_[j]] += counts[j];
    return true;
}

bool FewKeyCount::add_one_by_one(const double* values, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t key = nan_last_key(values[i]);
        const std::size_t j = static_cast<std::size_t>(std::find(seen_.begin(), seen_.end(), key) - seen_.begin());
        if (j == seen_.size()) {
            // Tested before the push, so know() stays within the fixed arrays.
            if (seen_.size() == kCountedKeysMost) return false;
            seen_.push_back(key);
            know();
        }
        ++tally_[j];
    }
    return true;
}

}  // namespace th::sort::detail
